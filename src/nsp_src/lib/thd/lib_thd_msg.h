// Typed calls into a service thread.
//
// A service owns one msg_manager_t and one message object per operation,
// each derived from msg_t<Args...>.  send() queues a record pointing at the
// caller's own arguments and blocks until the service thread has run the
// handler; post() queues heap copies and returns at once.  Calls and posts
// share one queue and run in the order they were queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "nsp_src/lib/nsp_assert.h"

namespace nsp::thd {

class msg_manager_t;
class msg_base_t;

enum msg_mode_t : std::uint32_t {
    MSG_MODE_SYNC = 0,   // caller waits for the result
    MSG_MODE_ASYNC = 1,  // arguments owned by the record, no result
};

// What a synchronous call returns when its service has stopped: the call
// was not run.  Distinct from every VISA status and from a handler's 0/1.
constexpr int msg_ret_stopped = -1;

enum msg_selector_t : std::uint32_t {
    MSG_SELECT_FIRST = 0,
    MSG_SELECT_SECOND = 1,
};

// Completion of one synchronous call, on the caller's stack.  The service
// sets done, under the message object's reply mutex, after it has stored the
// result; from then on it touches only the object's mutex and condition
// variable, so the caller may return as soon as it sees done.
struct msg_sync_state_t {
    std::atomic<bool> done{false};
};

struct msg_header_t {
    std::uint32_t mode = MSG_MODE_SYNC;
    std::uint32_t selector = MSG_SELECT_FIRST;
    int* pret = nullptr;
    std::condition_variable* pdata_cond = nullptr;
    msg_base_t* pmsg_addr = nullptr;
    msg_sync_state_t* psync = nullptr;
    // Where a handler's exception goes for the caller to rethrow; when
    // null (a record built by hand) it propagates out of dispatch().
    std::exception_ptr* perror = nullptr;
};

// The argument pointers of one record, one per template argument, held
// inline so that a call needs no allocation.
class msg_args_t {
public:
    static constexpr std::size_t capacity = 6;

    msg_args_t() = default;
    msg_args_t(std::initializer_list<void*> ptrs)
    {
        for (void* p : ptrs) {
            push_back(p);
        }
    }
    msg_args_t& operator=(std::initializer_list<void*> ptrs)
    {
        clear();
        for (void* p : ptrs) {
            push_back(p);
        }
        return *this;
    }

    void assign(void* const* ptrs, std::size_t n)
    {
        NSP_ASSERT(n <= capacity);
        for (std::size_t i = 0; i < n; ++i) {
            m_ptrs[i] = ptrs[i];
        }
        m_size = n;
    }
    void push_back(void* p)
    {
        NSP_ASSERT(m_size < capacity);
        m_ptrs[m_size++] = p;
    }
    void reserve(std::size_t n) { NSP_ASSERT(n <= capacity); }
    void clear() { m_size = 0; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void* operator[](std::size_t i) const { return m_ptrs[i]; }
    // std::out_of_range beyond the pointers held, as for a short record.
    void* at(std::size_t i) const
    {
        if (i >= m_size) {
            throw std::out_of_range("msg_args_t::at");
        }
        return m_ptrs[i];
    }

private:
    void* m_ptrs[capacity];
    std::size_t m_size = 0;
};

// One queued call.  Move-only: a post's heap copies belong to exactly one
// record and are freed by it if it is destroyed undispatched.
struct msg_data_t {
    using free_fn_t = void (*)(msg_args_t&);

    msg_header_t header;
    msg_args_t data;
    std::uint64_t reserved = 0;
    free_fn_t pfree = nullptr;  // set while data holds heap copies

    msg_data_t() = default;
    msg_data_t(const msg_data_t&) = delete;
    msg_data_t& operator=(const msg_data_t&) = delete;
    msg_data_t(msg_data_t&& o) noexcept : header(o.header), data(o.data), reserved(o.reserved), pfree(o.pfree)
    {
        o.pfree = nullptr;
        o.data.clear();
    }
    msg_data_t& operator=(msg_data_t&& o) noexcept
    {
        if (this != &o) {
            release_copies();
            header = o.header;
            data = o.data;
            reserved = o.reserved;
            pfree = o.pfree;
            o.pfree = nullptr;
            o.data.clear();
        }
        return *this;
    }
    ~msg_data_t() { release_copies(); }

    void release_copies() noexcept
    {
        if (pfree != nullptr) {
            pfree(data);
            pfree = nullptr;
        }
    }
};

class msg_base_t {
public:
    msg_base_t() = default;
    virtual ~msg_base_t() = default;
    msg_base_t(const msg_base_t&) = delete;
    msg_base_t& operator=(const msg_base_t&) = delete;

    bool is_registered() const { return m_registered.load(std::memory_order_acquire); }
    bool is_enabled() const { return m_enabled.load(std::memory_order_acquire); }
    void set_enabled(bool enabled) { m_enabled.store(enabled, std::memory_order_release); }
    msg_manager_t* owner() const { return is_registered() ? m_owner : nullptr; }
    // Posts of this object queued or running.
    int posts_pending() const { return m_posts_pending.load(std::memory_order_acquire); }

    virtual void dispatch(msg_data_t& msg_data) = 0;

protected:
    // Synchronous call with the given argument pointers; returns the
    // handler's result, or 0 at once when the object is disabled, or
    // msg_ret_stopped at once when the service has stopped.  A handler's
    // exception is rethrown here.
    int _call(std::uint32_t selector, void* const* ptrs, std::size_t count);
    // Queues a record that owns heap copies.  With only_if_idle the record
    // is dropped (and false returned) while an earlier post of this object
    // is queued or running; any post is dropped when the service has stopped.
    bool _post(msg_data_t&& rec, bool only_if_idle);
    // Service side of a synchronous call: publish the result, wake the caller.
    void _complete(const msg_data_t& msg_data);
    // Service side of a post: it has run (or failed).
    void _post_done() { m_posts_pending.fetch_sub(1, std::memory_order_acq_rel); }

private:
    friend class msg_manager_t;

    bool _wait_registered();

    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_enabled{true};
    msg_manager_t* m_owner = nullptr;  // written before m_registered
    std::mutex m_reply_mutex;
    // Callers of this object sleep here, each until its own call is done.
    std::condition_variable m_reply_cond;
    std::atomic<int> m_posts_pending{0};
};

template <typename... Args>
class msg_t : public msg_base_t {
    static_assert(sizeof...(Args) <= msg_args_t::capacity, "too many message arguments");

public:
    // Synchronous call of the first handler.
    int send(Args&... args)
    {
        void* const ptrs[] = {_addr(args)..., nullptr};
        return _call(MSG_SELECT_FIRST, ptrs, sizeof...(Args));
    }
    // Synchronous call of the second handler.
    int send_second(Args&... args)
    {
        void* const ptrs[] = {_addr(args)..., nullptr};
        return _call(MSG_SELECT_SECOND, ptrs, sizeof...(Args));
    }

    // Asynchronous call of the first handler with copies of the arguments.
    void post(std::remove_cv_t<Args>... args) { _post(_make_post(std::move(args)...), false); }
    // As post(), but dropped (returning false) while an earlier post of this
    // object is queued or running, so a periodic trigger slower than its
    // period builds no backlog and never keeps a call waiting for more than
    // the step in progress.
    bool post_if_idle(std::remove_cv_t<Args>... args) { return _post(_make_post(std::move(args)...), true); }

    void dispatch(msg_data_t& msg_data) override
    {
        constexpr auto idx = std::index_sequence_for<Args...>{};
        switch (msg_data.header.mode) {
        case MSG_MODE_SYNC: {
            NSP_ASSERT(msg_data.header.pret != nullptr);
            NSP_ASSERT(msg_data.header.pdata_cond != nullptr);
            int ret = 0;
            try {
                if (msg_data.header.selector == MSG_SELECT_FIRST) {
                    ret = _invoke_first(msg_data.data, idx);
                } else if (msg_data.header.selector == MSG_SELECT_SECOND) {
                    ret = _invoke_second(msg_data.data, idx);
                }
            } catch (...) {
                // Unless handed to the caller, its call would never complete.
                if (msg_data.header.perror == nullptr) {
                    throw;
                }
                *msg_data.header.perror = std::current_exception();
            }
            *msg_data.header.pret = ret;
            _complete(msg_data);
            break;
        }
        case MSG_MODE_ASYNC: {
            // Counted down once the handler is over, thrown or not, so that
            // post_if_idle() drops triggers for as long as one runs.
            struct done_guard_t {
                msg_t* self;
                msg_data_t& rec;
                ~done_guard_t()
                {
                    rec.release_copies();
                    self->_post_done();
                }
            } guard{this, msg_data};
            _invoke_first(msg_data.data, idx);
            break;
        }
        default:
            NSP_ASSERT(msg_data.header.mode == MSG_MODE_SYNC || msg_data.header.mode == MSG_MODE_ASYNC);
        }
    }

protected:
    virtual int handler(Args*... /*args*/)
    {
        NSP_ASSERT(!"msg_t::handler not overridden");
        return 0;
    }
    virtual int handler_second(Args*... /*args*/)
    {
        NSP_ASSERT(!"msg_t::handler_second not overridden");
        return 0;
    }

private:
    template <typename T>
    static void* _addr(T& a)
    {
        return const_cast<void*>(static_cast<const void*>(std::addressof(a)));
    }

    template <std::size_t... I>
    int _invoke_first(msg_args_t& data, std::index_sequence<I...>)
    {
        // at() gives std::out_of_range for a short record.
        return handler(static_cast<Args*>(data.at(I))...);
    }
    template <std::size_t... I>
    int _invoke_second(msg_args_t& data, std::index_sequence<I...>)
    {
        return handler_second(static_cast<Args*>(data.at(I))...);
    }

    template <std::size_t... I>
    static void _free_copies(msg_args_t& data, std::index_sequence<I...>)
    {
        (delete static_cast<std::remove_cv_t<Args>*>(data[I]), ...);
        data.clear();
    }
    static void _free_all(msg_args_t& data)
    {
        if (data.size() == sizeof...(Args)) {
            _free_copies(data, std::index_sequence_for<Args...>{});
        }
    }

    static msg_data_t _make_post(std::remove_cv_t<Args>&&... args)
    {
        msg_data_t rec;
        rec.header.mode = MSG_MODE_ASYNC;
        rec.data.reserve(sizeof...(Args));
        (rec.data.push_back(new std::remove_cv_t<Args>(std::move(args))), ...);
        rec.pfree = &_free_all;
        return rec;
    }
};

}  // namespace nsp::thd
