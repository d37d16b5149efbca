// Typed calls into a service thread.
//
// A service owns one msg_manager_t and one message object per operation,
// each derived from msg_t<Args...>.  send() queues a record pointing at the
// caller's own arguments and blocks until the service thread has run the
// handler; post() queues heap copies and returns at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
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

enum msg_selector_t : std::uint32_t {
    MSG_SELECT_FIRST = 0,
    MSG_SELECT_SECOND = 1,
};

// Completion of one synchronous call; lives on the caller's stack.  The
// caller spins on done for a moment before it sleeps on the object's reply
// condition variable, so the service thread only signals when sleeping is set.
struct msg_sync_state_t {
    std::atomic<std::uint32_t> done{0};
    bool sleeping = false;  // guarded by the message object's reply mutex
};

struct msg_header_t {
    std::uint32_t mode = MSG_MODE_SYNC;
    std::uint32_t selector = MSG_SELECT_FIRST;
    int* pret = nullptr;
    std::condition_variable* pdata_cond = nullptr;
    msg_base_t* pmsg_addr = nullptr;
    msg_sync_state_t* psync = nullptr;
};

// One queued call.  Move-only: a post's heap copies belong to exactly one
// record and are freed by it if it is destroyed undispatched.
struct msg_data_t {
    using free_fn_t = void (*)(std::vector<void*>&);

    msg_header_t header;
    std::vector<void*> data;
    std::uint64_t reserved = 0;
    free_fn_t pfree = nullptr;  // set while data holds heap copies

    msg_data_t() = default;
    msg_data_t(const msg_data_t&) = delete;
    msg_data_t& operator=(const msg_data_t&) = delete;
    msg_data_t(msg_data_t&& o) noexcept
        : header(o.header), data(std::move(o.data)), reserved(o.reserved), pfree(o.pfree)
    {
        o.pfree = nullptr;
        o.data.clear();
    }
    msg_data_t& operator=(msg_data_t&& o) noexcept
    {
        if (this != &o) {
            release_copies();
            header = o.header;
            data = std::move(o.data);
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
    // Posts of this object taken from the queue not yet.
    int posts_queued() const { return m_posts_queued.load(std::memory_order_acquire); }

    virtual void dispatch(msg_data_t& msg_data) = 0;

protected:
    // Synchronous call with the given argument pointers; returns the
    // handler's result, or 0 at once when the object is disabled.
    int _call(std::uint32_t selector, std::vector<void*>&& data);
    // Queues a record that owns heap copies.  With only_if_idle the record
    // is dropped (and false returned) while an earlier post is queued.
    bool _post(msg_data_t&& rec, bool only_if_idle);
    // Service side of a synchronous call: publish the result, wake the caller.
    void _complete(const msg_data_t& msg_data);
    // Service side of a post: it has left the queue.
    void _post_taken() { m_posts_queued.fetch_sub(1, std::memory_order_acq_rel); }

private:
    friend class msg_manager_t;

    bool _wait_registered();

    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_enabled{true};
    msg_manager_t* m_owner = nullptr;       // written before m_registered
    std::mutex* m_pcall_mutex = nullptr;    // written before m_registered
    std::mutex m_reply_mutex;
    // The caller of the one call in flight (the owner's call mutex allows
    // no more) sleeps here.
    std::condition_variable m_reply_cond;
    std::atomic<int> m_posts_queued{0};
};

template <typename... Args>
class msg_t : public msg_base_t {
public:
    // Synchronous call of the first handler.
    int send(Args&... args) { return _call(MSG_SELECT_FIRST, std::vector<void*>{_addr(args)...}); }
    // Synchronous call of the second handler.
    int send_second(Args&... args) { return _call(MSG_SELECT_SECOND, std::vector<void*>{_addr(args)...}); }

    // Asynchronous call of the first handler with copies of the arguments.
    void post(std::remove_cv_t<Args>... args) { _post(_make_post(std::move(args)...), false); }
    // As post(), but dropped (returning false) while an earlier post of this
    // object is still queued, so a periodic trigger builds no backlog.
    bool post_if_idle(std::remove_cv_t<Args>... args) { return _post(_make_post(std::move(args)...), true); }

    void dispatch(msg_data_t& msg_data) override
    {
        constexpr auto idx = std::index_sequence_for<Args...>{};
        switch (msg_data.header.mode) {
        case MSG_MODE_SYNC: {
            NSP_ASSERT(msg_data.header.pret != nullptr);
            NSP_ASSERT(msg_data.header.pdata_cond != nullptr);
            *msg_data.header.pret = 0;
            int ret = 0;
            if (msg_data.header.selector == MSG_SELECT_FIRST) {
                ret = _invoke_first(msg_data.data, idx);
            } else if (msg_data.header.selector == MSG_SELECT_SECOND) {
                ret = _invoke_second(msg_data.data, idx);
            }
            *msg_data.header.pret = ret;
            _complete(msg_data);
            break;
        }
        case MSG_MODE_ASYNC:
            _post_taken();
            _invoke_first(msg_data.data, idx);
            msg_data.release_copies();
            break;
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
    int _invoke_first(std::vector<void*>& data, std::index_sequence<I...>)
    {
        // at() gives std::out_of_range for a short record.
        return handler(static_cast<Args*>(data.at(I))...);
    }
    template <std::size_t... I>
    int _invoke_second(std::vector<void*>& data, std::index_sequence<I...>)
    {
        return handler_second(static_cast<Args*>(data.at(I))...);
    }

    template <std::size_t... I>
    static void _free_copies(std::vector<void*>& data, std::index_sequence<I...>)
    {
        (delete static_cast<std::remove_cv_t<Args>*>(data[I]), ...);
        data.clear();
    }
    static void _free_all(std::vector<void*>& data)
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
