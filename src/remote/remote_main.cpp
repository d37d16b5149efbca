/*
 * Runs every VISA call on one service thread. Each public method takes the ticket lock and sends
 * its message through the manager; the message's handler runs on the service thread and forwards
 * to the matching underscore method. When the constructor cannot open the default resource
 * manager, it keeps the status, and the operations return it without calling VISA. Write and read
 * results feed two failure counters, and reaching failure_limit raises the installed disconnect
 * callback. The destructor joins the thread before closing the resource manager.
 */
#include "remote/remote_main.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "nsp_src/lib/thd/lib_thd_common.h"
#include "visa/visa.h"

namespace {

struct status_text_t {
    ViStatus status;
    const char* text;
};

// Lookup table for status_text, scanned in order; a status that is not listed gets the fallback
// text.
constexpr status_text_t status_texts[] = {
    {VI_SUCCESS, "success"},
    {VI_ERROR_INV_OBJECT, "The given session reference is invalid."},
    {VI_ERROR_NSUP_OPER,
     "The given sesn does not support this operation. For VISA, this operation is supported only by the Default "
     "Resource Manager session."},
    {VI_ERROR_INV_RSRC_NAME, "Invalid resource reference specified. Parsing error."},
    {VI_ERROR_RSRC_NFOUND, "Insufficient location information or resource not present in the system."},
    {VI_ERROR_ALLOC, "Insufficient system resources to parse the string."},
    {VI_ERROR_LIBRARY_NFOUND, "A code library required by VISA could not be located or loaded."},
    {VI_ERROR_INTF_NUM_NCONFIG, "The interface type is valid, but the specified interface number is not configured."},
};

}  // namespace

// ---- message handlers: run on the service thread ----

int remote_msg_timeout_t::handler(const std::uint32_t* session, int* ms)
{
    // Each handler gets pointers to the values given to send, dereferences them and calls the
    // private method on the service thread.
    return m_premote->_set_timeout(*session, *ms);
}

int remote_msg_timeout_t::handler_second(const std::uint32_t* session, int* ms)
{
    return m_premote->_get_timeout(*session, *ms);
}

int remote_msg_find_resource_t::handler(std::vector<std::string>* out)
{
    return m_premote->_find_resource(*out);
}

int remote_msg_open_t::handler(const std::string* resource, std::uint32_t* session)
{
    return m_premote->_open(*resource, *session);
}

int remote_msg_close_t::handler(const std::uint32_t* session)
{
    return m_premote->_close(*session);
}

int remote_msg_write_t::handler(const std::uint32_t* session, const std::string* data)
{
    return m_premote->_write(*session, *data);
}

int remote_msg_read_t::handler(const std::uint32_t* session, std::string* reply)
{
    return m_premote->_read(*session, *reply);
}

int remote_msg_query_t::handler(const std::uint32_t* session, const std::string* cmd, std::string* reply,
                                const int* delay_ms)
{
    return m_premote->_query(*session, *cmd, *reply, *delay_ms);
}

int remote_msg_resource_available_t::handler(const std::string* resource)
{
    return m_premote->_resource_available(*resource);
}

// ---- service ----

remote_main_t::remote_main_t() : remote_main_t(&viOpenDefaultRM) {}

// The thread is started whatever the open status, so every call still gets an answer, which is the
// stored failure status.
remote_main_t::remote_main_t(open_rm_fn_t open_rm)
{
    ViSession rm = VI_NULL;
    m_rm_status = open_rm(&rm);
    if (m_rm_status == VI_SUCCESS) {
        m_default_rm = rm;
    } else {
        std::printf("remote_main_t: cannot open the VISA resource manager (status 0x%08X: %s); "
                    "instrument I/O is unavailable\n",
                    static_cast<unsigned>(m_rm_status), status_text(m_rm_status).c_str());
        std::fflush(stdout);
    }
    _start();
}

remote_main_t::~remote_main_t()
{
    _stop();
    // Only a resource manager that was opened is closed; the thread is already joined, so no
    // handler can still be using it.
    if (m_rm_status == VI_SUCCESS) {
        viClose(m_default_rm);
    }
}

void remote_main_t::_start()
{
    m_stop.store(false);
    m_mngr.register_msg(&m_msg_timeout);
    m_mngr.register_msg(&m_msg_find_resource);
    m_mngr.register_msg(&m_msg_open);
    m_mngr.register_msg(&m_msg_close);
    m_mngr.register_msg(&m_msg_write);
    m_mngr.register_msg(&m_msg_read);
    m_mngr.register_msg(&m_msg_query);
    m_mngr.register_msg(&m_msg_resource_available);
    // The service thread does the instrument I/O: it keeps SIGPIPE blocked
    // (inherited from here), so a peer that resets its connection ends in an
    // error status, never in the signal.
    sigset_t pipe_set;
    sigset_t old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    m_thread = std::thread(nsp::thd::remote_thread_entry, std::ref(m_mngr), std::ref(m_stop));
    // Restores the calling thread's own mask; the service thread keeps the blocked mask it copied
    // when it was created.
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

void remote_main_t::_stop()
{
    m_stop.store(true);
    m_mngr.interrupt();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string remote_main_t::status_text(int status)
{
    for (const auto& row : status_texts) {
        if (row.status == status) {
            return row.text;
        }
    }
    return "unkown error";
}

int remote_main_t::set_timeout(std::uint32_t session, int ms)
{
    // The ticket lock lets one caller at a time, in arrival order, send and wait for the reply. It
    // is not reentrant, so code that already holds it must not call another public method.
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    const std::uint32_t s = session;
    return m_msg_timeout.send(s, ms);
}

int remote_main_t::get_timeout(std::uint32_t session, int& ms)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    const std::uint32_t s = session;
    return m_msg_timeout.send_second(s, ms);
}

int remote_main_t::find_resource(std::vector<std::string>& out)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    return m_msg_find_resource.send(out);
}

int remote_main_t::open(const std::string& resource, std::uint32_t& session)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    return m_msg_open.send(resource, session);
}

int remote_main_t::close(std::uint32_t session)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    const std::uint32_t s = session;
    return m_msg_close.send(s);
}

int remote_main_t::write(std::uint32_t session, const std::string& data)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    const std::uint32_t s = session;
    return m_msg_write.send(s, data);
}

int remote_main_t::read(std::uint32_t session, std::string& reply)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    const std::uint32_t s = session;
    return m_msg_read.send(s, reply);
}

int remote_main_t::query(std::uint32_t session, const std::string& cmd, std::string& reply, int delay_ms)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    const std::uint32_t s = session;
    const int d = delay_ms;
    return m_msg_query.send(s, cmd, reply, d);
}

bool remote_main_t::resource_available(const std::string& resource)
{
    std::lock_guard<remote_ticket_lock_t> order(m_call_order);
    return m_msg_resource_available.send(resource) == 1;
}

void remote_main_t::install_notify(std::function<void(plib_remote_notify_t)> cb)
{
    std::lock_guard<std::mutex> lk(m_notify_mutex);
    m_notify = std::move(cb);
}

void remote_main_t::set_connect_record(const remote_connect_record_t& record)
{
    std::lock_guard<std::mutex> lk(m_record_mutex);
    // The record is copied in and out under its own mutex, so readers never see a half-written
    // record.
    m_record = record;
}

remote_connect_record_t remote_main_t::get_connect_record() const
{
    std::lock_guard<std::mutex> lk(m_record_mutex);
    return m_record;
}

int remote_main_t::_set_timeout(std::uint32_t session, int ms)
{
    const ViStatus st = m_rm_status != VI_SUCCESS
                            ? m_rm_status
                            : viSetAttribute(session, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(ms));
    std::printf("_printf_vistatus: status = %s\n", status_text(st).c_str());
    std::fflush(stdout);
    return st;
}

int remote_main_t::_get_timeout(std::uint32_t session, int& ms)
{
    if (m_rm_status != VI_SUCCESS) {
        return m_rm_status;
    }
    ViUInt32 value = 0;
    const ViStatus st = viGetAttribute(session, VI_ATTR_TMO_VALUE, &value);
    // ms is left untouched when reading the attribute fails.
    if (st == VI_SUCCESS) {
        ms = static_cast<int>(value);
    }
    return st;
}

int remote_main_t::_find_resource(std::vector<std::string>& out)
{
    if (m_rm_status != VI_SUCCESS) {
        return m_rm_status;
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar desc[VI_FIND_BUFLEN] = {};
    // viFindRsrc puts the first match in desc and the number of matches in count. Each loop pass
    // copies the current name, then asks viFindNext to put the next name into the same buffer.
    ViStatus st = viFindRsrc(m_default_rm, search_expression, &list, &count, desc);
    if (st != VI_SUCCESS) {
        return st;
    }
    for (ViUInt32 i = 0; i < count; ++i) {
        // Forces a terminator so that a name filling the whole buffer cannot run past it.
        desc[VI_FIND_BUFLEN - 1] = '\0';
        const std::string name(desc);
        viFindNext(list, desc);
        // Calls the private check directly because this already runs on the service thread. The
        // public resource_available would wait on the ticket lock that the find_resource caller
        // holds. Only names that also open are returned.
        if (_resource_available(name) == 1) {
            out.push_back(name);
        }
    }
    // Appends to out without clearing it; the status of closing the list handle is the return
    // value.
    return viClose(list);
}

int remote_main_t::_open(const std::string& resource, std::uint32_t& session)
{
    if (m_rm_status != VI_SUCCESS) {
        return m_rm_status;
    }
    ViSession s = VI_NULL;
    const ViStatus st = viOpen(m_default_rm, resource.c_str(), VI_NULL, 0, &s);
    // session is written whatever the status, so callers must check the return value before using
    // it.
    session = s;
    return st;
}

int remote_main_t::_close(std::uint32_t session)
{
    if (m_rm_status != VI_SUCCESS) {
        return m_rm_status;
    }
    return viClose(session);
}

int remote_main_t::_write(std::uint32_t session, const std::string& data)
{
    ViStatus st = m_rm_status;
    if (st == VI_SUCCESS) {
        ViUInt32 written = 0;
        // The count of bytes written is not checked; only the status decides success and feeds the
        // write counter.
        st = viWrite(session, reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<ViUInt32>(data.size()), &written);
    }
    return _count(m_write_failures, st);
}

int remote_main_t::_read(std::uint32_t session, std::string& reply)
{
    ViStatus st = m_rm_status;
    ViUInt32 got = 0;
    unsigned char buf[read_buffer_size];
    if (st == VI_SUCCESS) {
        // One read asks for at most read_buffer_size (300) bytes, so a longer reply is left for
        // later reads. got is clamped so that the assign below cannot read past buf.
        st = viRead(session, buf, read_buffer_size, &got);
        if (got > read_buffer_size) {
            got = read_buffer_size;
        }
    }
    // reply is replaced even on failure. When no bytes were read, including when the resource
    // manager failed, it becomes empty and the uninitialised buffer is not read.
    reply.assign(reinterpret_cast<const char*>(buf), got);
    return _count(m_read_failures, st);
}

int remote_main_t::_query(std::uint32_t session, const std::string& cmd, std::string& reply, int delay_ms)
{
    // The write goes through _write, so a failed write raises the write counter and the read is
    // skipped.
    const int st = _write(session, cmd);
    if (st != VI_SUCCESS) {
        return st;
    }
    if (delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));  // resumed after signals
    }
    return _read(session, reply);
}

int remote_main_t::_resource_available(const std::string& resource)
{
    if (m_rm_status != VI_SUCCESS) {
        // Returns 0 rather than the stored status, keeping this check's 1-or-0 contract.
        return 0;
    }
    ViUInt16 type = 0;
    ViUInt16 num = 0;
    if (viParseRsrc(m_default_rm, resource.c_str(), &type, &num) != VI_SUCCESS) {
        return 0;
    }
    ViSession s = VI_NULL;
    if (viOpen(m_default_rm, resource.c_str(), VI_NULL, 0, &s) != VI_SUCCESS) {
        return 0;
    }
    viClose(s);
    return 1;
}

int remote_main_t::_count(std::atomic<int>& counter, int status)
{
    // Any status but success counts, the full-buffer completion code included.
    if (status == VI_SUCCESS) {
        counter.store(0);
        return status;
    }
    // fetch_add returns the value from before the increment. With failure_limit 6, the sixth
    // failure in a row sees 5, makes 6 and reaches the limit. A success in between resets the
    // count to 0.
    if (counter.fetch_add(1) + 1 >= failure_limit) {
        std::function<void(plib_remote_notify_t)> cb;
        {
            std::lock_guard<std::mutex> lk(m_notify_mutex);
            // The callback is copied under the lock and called outside it, so a callback that
            // calls install_notify does not wait on the mutex held here.
            cb = m_notify;
        }
        if (cb) {
            counter.store(0);
            cb(PLIB_REMOTE_NOTIFY_DISCONNECT);
        } else {
            // Nobody to tell yet: hold the count at the limit so that months
            // of failures cannot overflow it; the next failure after a
            // callback is installed still notifies.
            counter.store(failure_limit);
        }
    }
    return status;
}
