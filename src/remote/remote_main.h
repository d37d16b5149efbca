// The VISA remote service: every VISA call of one service runs on its own
// "remote" thread, reached through the message objects below.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsp_src/lib/thd/lib_thd_msg.h"
#include "nsp_src/lib/thd/lib_thd_msg_manager.h"
#include "plib/plib.h"

// Connection record of an instrument, kept here for the operate window.
struct remote_connect_record_t {
    std::string resource;
    bool opened_once = false;
    bool session_open = false;
    std::uint32_t session = 0;
};

class remote_main_t;

// A lock that admits its callers in the order they asked for it.  A plain
// mutex lets the thread that just released it take it again before a
// waiter wakes: the acquisition thread, querying a stalled instrument in a
// loop, would then keep a disconnect waiting for as long as it polls.
class remote_ticket_lock_t {
public:
    void lock()
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_cond.wait(lk, [&] { return m_serving == ticket; });
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            ++m_serving;
        }
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::uint64_t m_next = 0;
    std::uint64_t m_serving = 0;
};

// Second base of every remote message: the service whose function it calls.
class remote_msg_t {
public:
    explicit remote_msg_t(remote_main_t* premote) : m_premote(premote) {}

protected:
    remote_main_t* m_premote;
};

// First handler sets the I/O time-out, second reads it.
class remote_msg_timeout_t : public nsp::thd::msg_t<const std::uint32_t, int>, public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(const std::uint32_t* session, int* ms) override;
    int handler_second(const std::uint32_t* session, int* ms) override;
};

class remote_msg_find_resource_t : public nsp::thd::msg_t<std::vector<std::string>>, public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(std::vector<std::string>* out) override;
};

class remote_msg_open_t : public nsp::thd::msg_t<const std::string, std::uint32_t>, public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(const std::string* resource, std::uint32_t* session) override;
};

class remote_msg_close_t : public nsp::thd::msg_t<const std::uint32_t>, public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(const std::uint32_t* session) override;
};

class remote_msg_write_t : public nsp::thd::msg_t<const std::uint32_t, const std::string>, public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(const std::uint32_t* session, const std::string* data) override;
};

class remote_msg_read_t : public nsp::thd::msg_t<const std::uint32_t, std::string>, public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(const std::uint32_t* session, std::string* reply) override;
};

// Session, command, reply, delay in ms between write and read.
class remote_msg_query_t
    : public nsp::thd::msg_t<const std::uint32_t, const std::string, std::string, const int>,
      public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(const std::uint32_t* session, const std::string* cmd, std::string* reply, const int* delay_ms) override;
};

// Returns 1 when the resource parses and opens, else 0.
class remote_msg_resource_available_t : public nsp::thd::msg_t<const std::string>, public remote_msg_t {
public:
    using remote_msg_t::remote_msg_t;

protected:
    int handler(const std::string* resource) override;
};

class remote_main_t {
public:
    // Bytes asked for by one read.
    static constexpr std::uint32_t read_buffer_size = 300;
    // Failed transfers in a row that raise the disconnect notification.
    static constexpr int failure_limit = 6;
    static constexpr const char* search_expression = "(USB|TCPIP)?*INSTR";

    // Opens the default resource manager with the given function; the
    // default constructor uses viOpenDefaultRM.
    using open_rm_fn_t = std::int32_t (*)(std::uint32_t* rm);

    remote_main_t();
    explicit remote_main_t(open_rm_fn_t open_rm);
    ~remote_main_t();
    remote_main_t(const remote_main_t&) = delete;
    remote_main_t& operator=(const remote_main_t&) = delete;

    int set_timeout(std::uint32_t session, int ms);
    int get_timeout(std::uint32_t session, int& ms);
    int find_resource(std::vector<std::string>& out);
    int open(const std::string& resource, std::uint32_t& session);
    int close(std::uint32_t session);
    int write(std::uint32_t session, const std::string& data);
    int read(std::uint32_t session, std::string& reply);
    int query(std::uint32_t session, const std::string& cmd, std::string& reply, int delay_ms);
    bool resource_available(const std::string& resource);

    // The callback runs on the service thread.
    void install_notify(std::function<void(plib_remote_notify_t)> cb);

    void set_connect_record(const remote_connect_record_t& record);
    remote_connect_record_t get_connect_record() const;

    // Status of opening the default resource manager; when it is not 0
    // every operation returns it.
    int rm_status() const { return m_rm_status; }
    int write_failures() const { return m_write_failures.load(); }
    int read_failures() const { return m_read_failures.load(); }
    // A new connection starts counting from zero.
    void reset_failures()
    {
        m_write_failures.store(0);
        m_read_failures.store(0);
    }
    // How the hand-offs to the service thread went (diagnostics, benchmarks).
    nsp::thd::msg_stats_t msg_stats() const { return m_mngr.stats(); }

    // Human-readable text of a VISA status, "unkown error" when not known.
    static std::string status_text(int status);

    remote_msg_timeout_t m_msg_timeout{this};
    remote_msg_find_resource_t m_msg_find_resource{this};
    remote_msg_open_t m_msg_open{this};
    remote_msg_close_t m_msg_close{this};
    remote_msg_write_t m_msg_write{this};
    remote_msg_read_t m_msg_read{this};
    remote_msg_query_t m_msg_query{this};
    remote_msg_resource_available_t m_msg_resource_available{this};

private:
    friend class remote_msg_timeout_t;
    friend class remote_msg_find_resource_t;
    friend class remote_msg_open_t;
    friend class remote_msg_close_t;
    friend class remote_msg_write_t;
    friend class remote_msg_read_t;
    friend class remote_msg_query_t;
    friend class remote_msg_resource_available_t;

    int _set_timeout(std::uint32_t session, int ms);
    int _get_timeout(std::uint32_t session, int& ms);
    int _find_resource(std::vector<std::string>& out);
    int _open(const std::string& resource, std::uint32_t& session);
    int _close(std::uint32_t session);
    int _write(std::uint32_t session, const std::string& data);
    int _read(std::uint32_t session, std::string& reply);
    int _query(std::uint32_t session, const std::string& cmd, std::string& reply, int delay_ms);
    int _resource_available(const std::string& resource);
    int _count(std::atomic<int>& counter, int status);
    void _start();
    void _stop();

    std::uint32_t m_default_rm = 0;
    int m_rm_status = 0;

    mutable std::mutex m_notify_mutex;
    std::function<void(plib_remote_notify_t)> m_notify;
    std::atomic<int> m_write_failures{0};
    std::atomic<int> m_read_failures{0};

    mutable std::mutex m_record_mutex;
    remote_connect_record_t m_record;

    // Callers of the operations above are served one at a time, in the
    // order they came (the acquisition, list and GUI threads share a service).
    remote_ticket_lock_t m_call_order;
    nsp::thd::msg_manager_t m_mngr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
