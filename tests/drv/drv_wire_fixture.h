#pragma once
// A driver facade on a recording session: every byte the driver writes is
// kept, replies come from rules keyed by the exact command text.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "visa/visa_test_backend.h"

struct drv_wire_case_t {
    const char* name;
    const char* model;
    std::vector<std::pair<std::string, std::string>> replies;  // written -> reply
    std::function<std::uint32_t(drv_if_t&)> op;
    std::vector<std::string> sent;
    std::uint32_t status;
    int fail_writes = 0;  // the first n writes fail with a time-out
};

// Calls a get operation into `v` (initialised to `init`) and checks what it
// left there: the parsed value, or `init` when the query must fail.
#define DRV_GET(T, init, expected, call)                 \
    [](drv_if_t& d) -> std::uint32_t {                   \
        T v = init;                                      \
        std::uint32_t st = d.call;                       \
        EXPECT_EQ(v, expected) << #call;                 \
        return st;                                       \
    }
#define DRV_DO(call) [](drv_if_t& d) -> std::uint32_t { return d.call; }

inline std::string drv_case_name(const ::testing::TestParamInfo<drv_wire_case_t>& info)
{
    return info.param.name;
}

class drv_wire_fixture_t {
public:
    explicit drv_wire_fixture_t(const std::string& model)
        : m_resource("TEST0::" + model + "_" + std::to_string(next_id()) + "::INSTR")
    {
        m_dev = visa_test::register_device(m_resource);
        std::uint32_t session = 0;
        EXPECT_EQ(m_remote.open(m_resource, session), 0);
        m_drv = std::make_unique<drv_if_t>(&m_remote, model);
        m_drv->set_session(session);
    }
    ~drv_wire_fixture_t()
    {
        m_remote.close(m_drv->get_session());
        visa_test::unregister_device(m_resource);
    }

    drv_if_t& drv() { return *m_drv; }
    visa_test::recording_device_t& dev() { return *m_dev; }
    remote_main_t& remote() { return m_remote; }

    // Runs one table row and checks the wire text and the status.
    void run(const drv_wire_case_t& c)
    {
        for (const auto& r : c.replies)
            m_dev->on(r.first, r.second);
        if (c.fail_writes > 0)
            m_dev->fail_writes(c.fail_writes);
        std::uint32_t st = c.op(*m_drv);
        EXPECT_EQ(m_dev->writes(), c.sent);
        EXPECT_EQ(st, c.status);
    }

private:
    static int next_id()
    {
        static std::atomic<int> id{0};
        return ++id;
    }

    std::string m_resource;
    std::shared_ptr<visa_test::recording_device_t> m_dev;
    remote_main_t m_remote;
    std::unique_ptr<drv_if_t> m_drv;
};
