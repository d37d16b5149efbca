// kvr_sim end to end: a child process on 127.0.0.x inside the test's own
// network namespace, spoken to over raw SCPI sockets and over VXI-11 through
// libtirpc (which also exercises the portmapper).
#include "sim/harness/kvr_sim_harness.h"
#include "vxi11/vxi11_core.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <atomic>
#include <mutex>
#include <chrono>
#include <csignal>
#include <netconfig.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpcb_clnt.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the simulator end to end. Each fixture starts kvr_sim through the harness with instruments
// at loopback addresses, then talks to them over the harness's SCPI socket, over a small VXI-11
// client built on libtirpc, and over hand-built portmapper and RPC records; harness control calls
// read state, inject faults, set loads and watch modes. sim_series shares one simulator across its
// tests, so instrument state carries over between them, while sim_faults, sim_clock and sim_boot
// start a fresh one for every test. Each fixture expects the simulator to stop with exit status 0.
// The sim_process tests spawn the binary directly, handing it environ, to check start-up, signals,
// stdin EOF and argument errors.
extern char** environ;

// libtirpc keeps small allocations of its rpcbind lookups (and leaks the
// empty address of a failed lookup); they are the library's, not the simulator's.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer reads this string as newline-separated suppression rules; this one matches any
    // leak whose stack passes through libtirpc.so.
    return "leak:libtirpc.so\n";
}

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whole milliseconds elapsed since t on the steady clock, truncated toward zero; the timing checks
// compare it against lower and upper bounds.
long ms_since(steady::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count());
}

// ---------------------------------------------------------------- VXI-11 client on libtirpc

// libtirpc decodes opaque padding into one static scratch buffer shared by
// every thread (a harmless race that ThreadSanitizer reports), so the test's
// client threads take turns inside the library; the simulator still serves
// their connections at the same time.
std::mutex g_tirpc;

// Minimal VXI-11 core client. open makes an RPC client and a link, write and read_once each issue
// one device call, read repeats read_once until the END reason bit, and query pairs a line write
// with that read. The link id from open is the default for every call; passing lid >= 0 overrides
// it, so tests can probe links the server never handed out. Every libtirpc call in the class runs
// under g_tirpc.
class vxi_client_t {
public:
    // Destruction sends the link-destroy call and frees the RPC client, so a client leaving scope
    // ends its link.
    ~vxi_client_t() { close(); }
    // Returns true only when clnt_create and the link call both succeed and the device reports
    // error 0. If the call fails after clnt_create, m_clnt stays set and close releases it later.
    // create_error is written only when the call itself returned, e.g. 3 for the "gpib0,7" device
    // a test tries.
    bool open(const std::string& host, const char* device = "inst0", long* create_error = nullptr)
    {
        // Held for the whole open, including clnt_create, which also looks the program up through
        // the portmapper inside libtirpc.
        std::lock_guard<std::mutex> lk(g_tirpc);
        m_clnt = clnt_create(host.c_str(), DEVICE_CORE, DEVICE_CORE_VERSION, "tcp");
        if (!m_clnt)
            return false;
        // The generated struct takes a non-const char*; the string is only encoded here and must
        // outlive the call.
        Create_LinkParms p{};
        p.device = const_cast<char*>(device);
        Create_LinkResp r{};
        // Procedure 10 with Create_LinkParms and Create_LinkResp, under a 3 s RPC timeout.
        if (clnt_call(m_clnt, 10, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), reinterpret_cast<char*>(&p),
                      reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), reinterpret_cast<char*>(&r),
                      tv(3000)) != RPC_SUCCESS)
            return false;
        if (create_error)
            *create_error = r.error;
        // The link id is kept even when r.error is nonzero, so a failed open still leaves a client
        // and an id for close.
        m_lid = r.lid;
        return r.error == 0;
    }
    // Repeat calls do nothing, because m_clnt is null after the first. The destroy-link result is
    // ignored and capped at 500 ms, so closing against a dropped or restarting instrument is
    // bounded.
    void close()
    {
        if (m_clnt) {
            std::lock_guard<std::mutex> lk(g_tirpc);
            // Converted to Device_Link so the pointer handed to the encoder has the type it
            // expects.
            Device_Link lid = m_lid;
            Device_Error e{};
            clnt_call(m_clnt, 23, reinterpret_cast<xdrproc_t>(xdr_Device_Link), reinterpret_cast<char*>(&lid),
                      reinterpret_cast<xdrproc_t>(xdr_Device_Error), reinterpret_cast<char*>(&e), tv(500));
            clnt_destroy(m_clnt);
        }
        m_clnt = nullptr;
    }
    // device error code, or -1 when the call itself failed
    long write(const std::string& data, bool end = true, long lid = -1)
    {
        Device_WriteParms p{};
        p.lid = lid < 0 ? m_lid : lid;
        p.io_timeout = 2000;
        p.flags = end ? 8 : 0;
        p.data.data_len = static_cast<u_int>(data.size());
        // Points into the buffer of data, which stays alive for the whole call.
        p.data.data_val = const_cast<char*>(data.data());
        Device_WriteResp r{};
        // Locked only around the call; filling the parameters above touches no libtirpc state.
        std::lock_guard<std::mutex> lk(g_tirpc);
        if (clnt_call(m_clnt, 11, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), reinterpret_cast<char*>(&p),
                      reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), reinterpret_cast<char*>(&r),
                      tv(3000)) != RPC_SUCCESS)
            return -1;
        return r.error;
    }
    // Outcome of one device read. error stays -1 if the RPC itself failed; otherwise it holds the
    // device error, 0 or e.g. 15 on I/O timeout. reason holds the bits the tests check: 1 for
    // request count, 2 for term char, 4 for END.
    struct read_t {
        long error = -1;  // -1: the call failed
        long reason = 0;
        std::string data;
    };
    // request caps the bytes this one call may return. flags and term pass straight through; the
    // tests pair flag 0x80 with a term char so the read stops right after it.
    read_t read_once(unsigned long request, unsigned long io_timeout_ms, long flags = 0, char term = 0,
                     long lid = -1)
    {
        Device_ReadParms p{};
        p.lid = lid < 0 ? m_lid : lid;
        p.requestSize = request;
        p.io_timeout = io_timeout_ms;
        p.flags = flags;
        p.termChar = term;
        Device_ReadResp r{};
        read_t out;
        std::lock_guard<std::mutex> lk(g_tirpc);
        if (clnt_call(m_clnt, 12, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), reinterpret_cast<char*>(&p),
                      reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&r),
                      tv(io_timeout_ms + 2000)) != RPC_SUCCESS)
            return out;
        out.error = r.error;
        out.reason = r.reason;
        // data_val may be null for an empty reply. The bytes are copied out before xdr_free
        // releases what the decoder allocated.
        out.data.assign(r.data.data_val ? r.data.data_val : "", r.data.data_len);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&r));
        return out;
    }
    // whole message up to END; nullopt on error
    std::optional<std::string> read(unsigned long io_timeout_ms = 2000)
    {
        std::string all;
        for (int k = 0; k < 1000; ++k) {
            read_t r = read_once(1024, io_timeout_ms);
            if (r.error != 0)
                return std::nullopt;
            all += r.data;
            if (r.reason & 4)
                return all;
        }
        return std::nullopt;
    }
    // Appends the line feed itself. The reply keeps its terminator, so callers chomp before
    // comparing it with socket replies.
    std::optional<std::string> query(const std::string& cmd, unsigned long io_timeout_ms = 2000)
    {
        if (write(cmd + "\n") != 0)
            return std::nullopt;
        return read(io_timeout_ms);
    }
    CLIENT* clnt() { return m_clnt; }
    long lid() const { return m_lid; }

private:
    // Splits milliseconds into a timeval, e.g. 2200 ms becomes 2 s and 200000 µs.
    static timeval tv(unsigned long ms) { return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)}; }
    CLIENT* m_clnt = nullptr;
    // Link id from the last create call that returned; 0 before open.
    long m_lid = 0;
};

// Drops exactly one trailing line feed if there is one; a '\r' or a second '\n' stays.
std::string chomp(std::string s)
{
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Splits on every comma with no trimming. "a,,b" gives three fields with an empty middle one, a
// trailing comma gives a trailing empty field, and an empty string gives one empty field. On the
// last field find returns npos, and substr then takes the rest of the string.
std::vector<std::string> split_commas(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t k = 0;
    for (;;) {
        auto c = s.find(',', k);
        out.push_back(s.substr(k, c - k));
        if (c == std::string::npos)
            return out;
        k = c + 1;
    }
}

// Builds an upgrade packet: the 8-byte magic, then little-endian fields for data length, kind
// byte, a zero, a byte that is 16 for kind 16 and 1 otherwise, a zero, packet number and checksum.
// That makes a 24-byte header, and the data follows. The tests send kind 2 to start, kind 16 with
// a chunk, then kind 1 with an empty body and the same number and sum.
std::string packet(const char* magic, std::uint16_t kind, std::uint32_t number, const std::string& data,
                   std::uint32_t sum)
{
    // magic must point to at least 8 bytes; no terminator is needed or copied.
    std::string p(magic, 8);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p.push_back(static_cast<char>(v >> (8 * i)));
    };
    u32(static_cast<std::uint32_t>(data.size()));
    p.push_back(static_cast<char>(kind));
    p.push_back(0);
    p.push_back(static_cast<char>(kind == 16 ? 16 : 1));
    p.push_back(0);
    u32(number);
    u32(sum);
    return p + data;
}

// Returns the two's-complement negation of the byte sum, so the bytes plus the checksum add to 0
// modulo 2^32; e.g. "AB" sums to 131 and gives 0xFFFFFF7D. Bytes are read as unsigned, so those
// above 0x7F add their full value.
std::uint32_t checksum(const std::string& d)
{
    std::uint32_t s = 0;
    for (unsigned char c : d)
        s += c;
    return 0u - s;
}

// ---------------------------------------------------------------- one instrument of each series

enum { H = 0, J = 1, M = 2, N = 3, R = 4, JC = 5 };

// One simulator with one instrument per series, created once for the whole suite and shared by its
// tests, so state set by one test is still there in the next.
class sim_series : public ::testing::Test {
protected:
    // The order of this list fixes the indexes H to JC. Only the N605X entry gets the serial
    // string that the identification test looks for.
    static void SetUpTestSuite()
    {
        s_sim = new kvr_sim_harness_t({{"H210X", "127.0.0.2", "", 0, {}},
                                       {"J310X", "127.0.0.3", "", 0, {}},
                                       {"M420X", "127.0.0.4", "", 0, {}},
                                       {"N605X", "127.0.0.5", "KVR5XAAA1234567", 0, {}},
                                       {"R720X", "127.0.0.6", "", 0, {}},
                                       {"J310C", "127.0.0.7", "", 0, {}}});
    }
    // stop runs before exit_status is read; a nonzero status fails the suite teardown.
    static void TearDownTestSuite()
    {
        s_sim->stop();
        EXPECT_EQ(s_sim->exit_status(), 0);
        delete s_sim;
        s_sim = nullptr;
    }
    // If the shared simulator failed to start, every test stops at once and shows the harness
    // error.
    void SetUp() override { ASSERT_TRUE(s_sim && s_sim->ok()) << (s_sim ? s_sim->error() : ""); }
    static kvr_sim_harness_t* s_sim;
};

kvr_sim_harness_t* sim_series::s_sim = nullptr;

// One row of a run_table script. Rows are aggregates: three fields for commands and a query, or
// all five to also check a state entry. value is read only when key is set, so a row with a key
// must give a value.
struct wire_case_t {
    const char* commands;      // lines sent first (no replies expected)
    const char* query;         // then this query ...
    const char* reply;         // ... must answer this
    const char* key = nullptr; // and/or this state entry must read
    const char* value = nullptr;  // "" means: entry absent
};

// Runs every row in order on one socket, so each row sees the state left by the rows before it. A
// row's commands go out as one block with a trailing line feed; then its query is checked, or
// *IDN? serves as a barrier before the state is read. A state check with value "" asserts that the
// key is missing.
void run_table(kvr_sim_harness_t& sim, std::size_t inst, const std::vector<wire_case_t>& table)
{
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(sim.address(inst)));
    for (const auto& c : table) {
        // Names the row by its commands and query, since a failing EXPECT otherwise shows only the
        // compared values.
        SCOPED_TRACE(std::string(c.commands) + " | " + (c.query ? c.query : ""));
        // Empty commands mean the row only queries or checks state.
        if (*c.commands) {
            ASSERT_TRUE(s.send(std::string(c.commands) + "\n"));
        }
        if (c.query) {
            auto r = s.query(c.query);
            ASSERT_TRUE(r) << "no reply";
            EXPECT_EQ(*r, c.reply);
        } else {
            ASSERT_TRUE(s.query("*IDN?"));  // the commands before it are done
        }
        if (c.key) {
            auto st = sim.state(inst);
            // An empty value checks absence through count, which also confirms that a refused step
            // stored nothing.
            if (*c.value)
                EXPECT_EQ(st[c.key], c.value) << c.key;
            else
                EXPECT_EQ(st.count(c.key), 0u) << c.key;
        }
    }
}

// The expected readings here and in the other series fit a 10 Ω load: 5 V with an 8 A limit reads
// 0.5 A, and lowering the limit to 0.2 A pulls the voltage to 2 V. VOLTAGE 16.01 and timer step 6
// are refused and leave the earlier value, or no entry.
TEST_F(sim_series, h000x_commands_change_the_state)
{
    // Turning the output off while the timer runs pauses it (ch1.paused 1) instead of ending it,
    // and turning the output back on resumes it.
    run_table(*s_sim, H,
              {{"VOLTAGE 12.5", "VOLTAGE?", "12.5"},
               {"CURRENT 0.0001", "CURRENT?", "0.0001"},
               {"VOLTAGE 16.01", "VOLTAGE?", "12.5"},
               {"OUTPUT CH1,ON\nMODE:SET 2W", "SYSTEM:STATUS?", "10"},
               {"MODE:SET 4W\nOUTPUT CH1,OFF", "SYSTEM:STATUS?", "20"},
               {"MODE:SET 2W\nVOLTAGE 5\nCURRENT 8\nOUTPUT CH1,ON", "MEASURE:VOLTAGE?", "5"},
               {"", "MEASURE:CURRENT?", "0.5"},
               {"CURRENT 0.2", "MEASURE:VOLTAGE?", "2"},
               {"TIMER:SET CH1,5,1.5,0.2,10", nullptr, nullptr, "ch1.s5", "1.5,0.2,10,0,FAST,0,0,0,0"},
               {"TIMER:SET CH1,6,1,1,1", nullptr, nullptr, "ch1.s6", ""},
               {"TIMER CH1,ON", "SYSTEM:STATUS?", "50"},
               {"OUTPUT CH1,OFF", "SYSTEM:STATUS?", "40", "ch1.paused", "1"},
               {"OUTPUT CH1,ON", "SYSTEM:STATUS?", "50", "ch1.paused", "0"},
               {"TIMER CH1,OFF", "SYSTEM:STATUS?", "00"},
               {"OUTPUT CH2,ON", "SYSTEM:STATUS?", "00"}});
}

TEST_F(sim_series, j000x_commands_change_the_state)
{
    // CH1:VOLTAGE 32.5 is refused, so CH1 keeps its initial 0. With a one-step 1 V timer running,
    // CH1 then measures 1.
    run_table(*s_sim, J,
              {{"CH2:VOLTAGE 12.5", "CH2:VOLTAGE?", "12.5"},
               {"CH1:CURRENT 0.0001", "CH1:CURRENT?", "0.0001"},
               {"CH1:VOLTAGE 32.5", "CH1:VOLTAGE?", "0"},
               {"OUTPUT CH1,ON\nOUTPUT CH2,ON\nOUTPUT:TRACK 0", "SYSTEM:STATUS?", "30"},
               {"OUTPUT:TRACK 1", "SYSTEM:STATUS?", "3C"},
               {"OUTPUT:TRACK 2\nOUTPUT CH1,OFF\nOUTPUT CH2,OFF", "SYSTEM:STATUS?", "08"},
               {"OUTPUT:TRACK 3", "SYSTEM:STATUS?", "08"},
               {"OUTPUT:TRACK 0\nCH2:CURRENT 3\nOUTPUT CH2,ON", "MEASURE:VOLTAGE? CH2", "12.5"},
               {"", "MEASURE:CURRENT? CH2", "1.25"},
               {"", "MEASURE:VOLTAGE? CH1", "0"},
               {"TIMER:SET CH1,5,1.5,0.2,10", nullptr, nullptr, "ch1.s5", "1.5,0.2,10,0,FAST,0,0,0,0"},
               {"TIMER:SET CH1,1,1,1,100\nTIMER CH1,ON", "SYSTEM:STATUS?", "70"},
               {"", "MEASURE:VOLTAGE? CH1", "1"},
               {"TIMER CH1,OFF\nOUTPUT CH2,OFF", "SYSTEM:STATUS?", "00"}});
    // J310C takes the same channel commands but not the timer: no step is stored and the status
    // stays 00, while its second channel still switches.
    run_table(*s_sim, JC,
              {{"TIMER:SET CH1,1,1,1,100\nTIMER CH1,ON", "SYSTEM:STATUS?", "00", "ch1.s1", ""},
               {"", "IDN-QRVL-PRI?", "KVRJ310C"},
               {"OUTPUT CH2,ON", "SYSTEM:STATUS?", "20"}});
}

TEST_F(sim_series, m000x_commands_change_the_state)
{
    // Refused values (1.5 A on CH4, track code 1, 4W on CH1, step 51) leave the previous value or
    // no entry. LIST:WAIT pauses a running list, and LIST:RUN OFF also turns that channel's output
    // off.
    run_table(*s_sim, M,
              {{"SOURCE:VOLTAGE CH2,5", "SOURCE:VOLTAGE? CH2", "5"},
               {"SOURCE:CURRENT CH4,0.5", "SOURCE:CURRENT? CH4", "0.5"},
               {"SOURCE:CURRENT CH4,1.5", "SOURCE:CURRENT? CH4", "0.5"},
               {"SOURCE:OUTPUT CH3,ON", "SOURCE:OUTPUT? CH3", "1"},
               {"SOURCE:OUTPUT:ALL ON", "SOURCE:OUTPUT? CH1", "1"},
               {"SOURCE:OUTPUT:ALL OFF", "SOURCE:OUTPUT? CH3", "0"},
               {"OUTPUT:TRACK SERIES", "OUTPUT:TRACK?", "1"},
               {"OUTPUT:TRACK PARALLEL", "OUTPUT:TRACK?", "2"},
               {"OUTPUT:TRACK 1", "OUTPUT:TRACK?", "2"},
               {"SOURCE:MODE CH2,4W", "SOURCE:MODE? CH2", "1"},
               {"SOURCE:MODE CH1,4W", "SOURCE:MODE? CH1", "0"},
               {"LIST:COUP CH1,ON", nullptr, nullptr, "ch1.coupling", "1"},
               {"LIST:CONTINUOUS CH3,ON", nullptr, nullptr, "ch3.continuous", "1"},
               {"LIST:CONTINUOUS CH3,OFF\nLIST:CYCLES CH3,7", nullptr, nullptr, "ch3.cycles", "7"},
               {"LIST:CLEAR CH1\nLIST:SET CH1,1,5,1,100", nullptr, nullptr, "ch1.s1", "5,1,100,0,FAST,0,0,0,0"},
               {"LIST:SET CH1,51,5,1,0.5", nullptr, nullptr, "ch1.s51", ""},
               {"LIST:RUN CH1,ON", "LIST:RUN? CH1", "1", "ch1.running", "1"},
               {"LIST:WAIT CH1,ON", "LIST:RUN? CH1", "1", "ch1.paused", "1"},
               {"LIST:WAIT CH1,OFF", nullptr, nullptr, "ch1.paused", "0"},
               {"LIST:RUN CH1,OFF", "LIST:RUN? CH1", "0", "ch1.output", "0"},
               {"LIST:CLEAR CH1", nullptr, nullptr, "ch1.s1", ""},
               {"SOURCE:CURRENT CH2,6\nSOURCE:OUTPUT CH2,ON", "MEASURE:VOLTAGE? CH2", "5"},
               {"", "MEASURE:CURRENT? CH2", "0.5"}});
}

TEST_F(sim_series, n000x_commands_change_the_state)
{
    // A step's state entry has nine comma fields: voltage, current, width, delay, slope mode,
    // voltage rise and fall slopes, then current rise and fall slopes. LIST:CYCLES accepts INF and
    // 999 but not 1000, and the S_SERIES role is refused. The last row shows that switching the
    // output off stops a running list.
    run_table(*s_sim, N,
              {{"OUTPUT:CHANNEL:STATE CH2,ON\nLIST:STATE OFF", "OUTPUT:CHANNEL:STATE? CH2", "1"},
               {"", "LIST:STATE?", "0"},
               {"OUTPUT:CHANNEL:STATE CH2,OFF", "OUTPUT:CHANNEL:STATE? CH2", "0"},
               {"SOURCE:OUTPUT:ALL ON", "OUTPUT:CHANNEL:STATE? CH3", "1"},
               {"SOURCE:OUTPUT:ALL OFF", "OUTPUT:CHANNEL:STATE? CH1", "0"},
               {"SOURCE:VOLTAGE CH3,12.5", "SOURCE:VOLTAGE? CH3", "12.5"},
               {"SOURCE:CURRENT CH1,1e-05", "SOURCE:CURRENT? CH1", "1e-05"},
               {"SYSTEM:DEVICE:ROLE CH1,M_PAREL_1", "SYSTEM:DEVICE:ROLE? CH1", "M_PAREL_1"},
               {"SYSTEM:DEVICE:ROLE CH1,S_SERIES", "SYSTEM:DEVICE:ROLE? CH1", "M_PAREL_1"},
               {"SOURCE:PRIORITY CH2,CC", "SOURCE:PRIORITY? CH2", "CC"},
               {"SOURCE:PRIORITY CH2,CV", "SOURCE:PRIORITY? CH2", "CV"},
               {"OUTPUT:SET:ON:STATE CH3,OFF", nullptr, nullptr, "ch3.output_enable", "0"},
               {"LIST:OUTPUT:ENABLE CH3,OFF", nullptr, nullptr, "ch3.list_enable", "0"},
               {"LIST:CYCLES CH1,INF", nullptr, nullptr, "ch1.cycles", "INF"},
               {"LIST:CYCLES CH1,999", nullptr, nullptr, "ch1.cycles", "999"},
               {"LIST:CYCLES CH1,1000", nullptr, nullptr, "ch1.cycles", "999"},
               {"LIST:STEP CH1,3", nullptr, nullptr, "ch1.step_count", "3"},
               {"LIST:VOLTAGE CH1,3,5\nLIST:CURRENT CH1,3,1\nLIST:WIDTH CH1,3,100\nLIST:DELAY CH1,3,0\n"
                "LIST:SLOPE:MODE CH1,3,SLOPE\nLIST:CURRENT:RISE:SLOPE CH1,3,0.5\nLIST:CURRENT:FALL:SLOPE CH1,3,1",
                nullptr, nullptr, "ch1.s3", "5,1,100,0,SLOPE,0,0,0.5,1"},
               {"LIST:STATE ON\nOUTPUT:CHANNEL:STATE CH1,ON", "LIST:STATE?", "1", "ch1.running", "1"},
               {"LIST:WAIT:STATE ON", nullptr, nullptr, "ch1.paused", "1"},
               {"LIST:WAIT:STATE OFF", nullptr, nullptr, "ch1.paused", "0"},
               {"LIST:STATE ON\nOUTPUT:CHANNEL:STATE CH1,OFF", "OUTPUT:CHANNEL:STATE? CH1", "0", "ch1.running",
                "0"}});
}

TEST_F(sim_series, r000x_commands_change_the_state)
{
    // Single channel: step commands take no channel, and their state lands under ch1. PRIORITY
    // with CH1 is accepted, but CV without a channel leaves CC in place. A 4.5 voltage rise slope
    // is refused and leaves 4.
    run_table(*s_sim, R,
              {{"SOURCE:VOLTAGE 12", "SOURCE:VOLTAGE?", "12"},
               {"SOURCE:CURRENT 1.5", "SOURCE:CURRENT?", "1.5"},
               {"SOURCE:OUTPUT ON", "SOURCE:OUTPUT?", "1"},
               {"", "MEASURE:VOLTAGE?", "12"},
               {"", "MEASURE:CURRENT?", "1.2"},
               {"SOURCE:OUTPUT OFF", "SOURCE:OUTPUT?", "0"},
               {"SYSTEM:DEVICE:ROLE SLAVE", "SYSTEM:DEVICE:ROLE?", "SLAVE"},
               {"SOURCE:PRIORITY CH1,CC", "SOURCE:PRIORITY?", "CC"},
               {"SOURCE:PRIORITY CV", "SOURCE:PRIORITY?", "CC"},
               {"SOURCE:LIST:CYCLES INF", nullptr, nullptr, "ch1.cycles", "INF"},
               {"SOURCE:LIST:CYCLES 12", nullptr, nullptr, "ch1.cycles", "12"},
               {"SOURCE:LIST:STEP 2", nullptr, nullptr, "ch1.step_count", "2"},
               {"SOURCE:LIST:VOLTAGE 2,12\nSOURCE:LIST:CURRENT 2,1.5\nSOURCE:LIST:WIDTH 2,3\n"
                "SOURCE:LIST:DELAY 2,0\nSOURCE:LIST:SLOPE:MODE 2,FAST",
                nullptr, nullptr, "ch1.s2", "12,1.5,3,0,FAST,0,0,0,0"},
               {"SOURCE:LIST:VOLTAGE:RISE:SLOPE 2,4\nSOURCE:LIST:VOLTAGE:FALL:SLOPE 2,0.001", nullptr, nullptr,
                "ch1.s2", "12,1.5,3,0,FAST,4,0.001,0,0"},
               {"SOURCE:LIST:VOLTAGE:RISE:SLOPE 2,4.5", nullptr, nullptr, "ch1.s2", "12,1.5,3,0,FAST,4,0.001,0,0"},
               {"SOURCE:LIST:STATE ON\nSOURCE:OUTPUT ON", "SOURCE:LIST:STATE?", "1", "ch1.running", "1"},
               {"SOURCE:LIST:WAIT:STATE ON", nullptr, nullptr, "ch1.paused", "1"},
               {"SOURCE:LIST:WAIT:STATE OFF", nullptr, nullptr, "ch1.paused", "0"},
               {"SOURCE:LIST:STATE OFF\nSOURCE:OUTPUT OFF", "SOURCE:LIST:STATE?", "0", "ch1.running", "0"}});
}

// Every instrument must answer *IDN? identically over both transports, with four comma fields and
// a model field starting with KVR. The closing check requires the N605X model and serial to follow
// the first field directly: find must return an offset equal to the length of the expected first
// field.
TEST_F(sim_series, identification_over_socket_and_vxi11_agree)
{
    for (std::size_t i = 0; i < s_sim->size(); ++i) {
        SCOPED_TRACE(s_sim->address(i));
        kvr_sim_socket_t s;
        ASSERT_TRUE(s.connect(s_sim->address(i)));
        auto idn = s.query("*IDN?");
        ASSERT_TRUE(idn);
        vxi_client_t v;
        ASSERT_TRUE(v.open(s_sim->address(i)));
        auto vidn = v.query("*IDN?");
        ASSERT_TRUE(vidn);
        // The VXI-11 reply keeps its line feed and the socket reply does not, hence chomp.
        EXPECT_EQ(chomp(*vidn), *idn);
        auto f = split_commas(*idn);
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(f[1].substr(0, 3), "KVR");
    }
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(s_sim->address(N)));
    EXPECT_EQ(s.query("*IDN?").value_or("").find(",KVRN605X,KVR5XAAA1234567,"), std::string("Arbel Bench Instruments").size());
}

// On N, an unknown command and a query N does not answer produce nothing within 300 ms, and the
// same connection still answers the private query. Over VXI-11 on M the unknown query's write
// succeeds, and the read ends in device error 15 after most of its 200 ms; the link still serves
// the next query.
TEST_F(sim_series, unknown_commands_are_ignored_and_unknown_queries_unanswered)
{
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(s_sim->address(N)));
    ASSERT_TRUE(s.send("FOO:BAR 1\nSYSTEM:STATUS?\n"));
    EXPECT_FALSE(s.read_line(300));
    auto r = s.query("IDN-QRVL-PRI?");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "KVRN605X");
    vxi_client_t v;
    ASSERT_TRUE(v.open(s_sim->address(M)));
    EXPECT_EQ(v.write("NOT:A:QUERY?\n"), 0);
    auto t0 = steady::now();
    auto rd = v.read_once(1024, 200);
    EXPECT_EQ(rd.error, 15);  // I/O timeout
    EXPECT_GE(ms_since(t0), 150);
    // Only the length is checked, since the shared M instrument's track value depends on earlier
    // tests.
    EXPECT_EQ(chomp(v.query("OUTPUT:TRACK?").value_or("")).size(), 1u);
}

// Reads the *IDN? reply in three parts: 5 bytes ending on the request count, then up to the first
// comma using flag 0x80 and term char ',', then the rest, ending with END and its line feed.
TEST_F(sim_series, vxi11_reads_in_pieces_and_stops_at_the_term_char)
{
    vxi_client_t v;
    ASSERT_TRUE(v.open(s_sim->address(H)));
    ASSERT_EQ(v.write("*IDN?\n"), 0);
    auto a = v.read_once(5, 1000);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.data.size(), 5u);
    EXPECT_EQ(a.reason, 1);  // request count
    auto b = v.read_once(1000, 1000, 0x80, ',');
    EXPECT_EQ(b.reason, 2);  // term char
    EXPECT_EQ(b.data.back(), ',');
    auto c = v.read_once(1000, 1000);
    EXPECT_EQ(c.reason & 4, 4);  // END
    EXPECT_EQ(c.data.back(), '\n');
    // a message split over two writes counts once END arrives
    ASSERT_EQ(v.write("VOLT", false), 0);
    ASSERT_EQ(v.write("AGE?\n", true), 0);
    EXPECT_TRUE(v.read());
    // a plain command without line feed ends with END
    ASSERT_EQ(v.write("VOLTAGE 3.5"), 0);
    EXPECT_EQ(chomp(v.query("VOLTAGE?").value_or("")), "3.5");
    // links are per client and checked
    EXPECT_EQ(v.write("*IDN?\n", true, v.lid() + 1000), 4);
    EXPECT_EQ(v.read_once(10, 100, 0, 0, v.lid() + 1000).error, 4);
    vxi_client_t bad;
    long err = 0;
    // An unknown device name fails the create call with error 3. bad still holds an RPC client,
    // which its destructor releases.
    EXPECT_FALSE(bad.open(s_sim->address(H), "gpib0,7", &err));
    EXPECT_EQ(err, 3);
}

// Checks the portmapper three ways: pmap_getport over UDP, rpcb_getaddr over TCP, and a hand-built
// version 2 record over TCP on port 111. The core program is registered for TCP at 9009; for UDP
// the lookup returns 0.
TEST_F(sim_series, portmapper_answers_every_lookup_version)
{
    // version 2 over UDP
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, s_sim->address(R).c_str(), &sa.sin_addr);
    EXPECT_EQ(pmap_getport(&sa, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP), 9009);
    EXPECT_EQ(pmap_getport(&sa, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_UDP), 0);
    // versions 3 and 4 (GETADDR) over TCP
    netconfig* nc = getnetconfigent("tcp");
    ASSERT_NE(nc, nullptr);
    char buf[64];
    // netbuf holds maxlen, len and buf. rpcb_getaddr fills buf and sets len, which must be exactly
    // one sockaddr_in for this IPv4 answer.
    netbuf nb{sizeof buf, 0, buf};
    ASSERT_TRUE(rpcb_getaddr(DEVICE_CORE, DEVICE_CORE_VERSION, nc, &nb, s_sim->address(R).c_str()));
    ASSERT_EQ(nb.len, sizeof(sockaddr_in));
    sockaddr_in got{};
    std::memcpy(&got, buf, sizeof got);
    EXPECT_EQ(ntohs(got.sin_port), 9009);
    // An unregistered program number makes the lookup fail.
    EXPECT_FALSE(rpcb_getaddr(0x20000001, 1, nc, &nb, s_sim->address(R).c_str()));
    freenetconfigent(nc);
    // version 2 over TCP, as a raw record
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(s_sim->address(R), 111));
    std::string call;
    // Appends v as four big-endian bytes, as XDR and the record mark require.
    auto be = [&](std::uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8)
            call.push_back(static_cast<char>(v >> sh));
    };
    // A record mark and then 14 words: 0x80000038 sets the last-fragment bit with length 0x38 = 56
    // bytes = 14 words. The call carries xid 77 and asks program 100000, version 2, procedure 3
    // with empty credentials. Its arguments name the core program, version 1, protocol 6
    // (IPPROTO_TCP) and port 0.
    for (std::uint32_t v : {0x80000038u, 77u, 0u, 2u, 100000u, 2u, 3u, 0u, 0u, 0u, 0u, 0x0607AFu, 1u, 6u, 0u})
        be(v);
    ASSERT_TRUE(s.send(call));
    // The mark plus seven words: xid, message type, reply state, a two-word empty verifier, accept
    // state and port.
    auto rep = s.read_bytes(4 + 28);
    ASSERT_TRUE(rep);
    // Big-endian word at byte offset k of the reply, with the mark counted in the offset.
    auto at = [&](std::size_t k) {
        const std::string& r = *rep;
        return static_cast<std::uint32_t>(static_cast<unsigned char>(r[k])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(r[k + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(r[k + 2])) << 8 |
               static_cast<unsigned char>(r[k + 3]);
    };
    // Last-fragment bit with a length of 28 bytes.
    EXPECT_EQ(at(0), 0x80000000u | 28u);
    EXPECT_EQ(at(4), 77u);     // xid
    EXPECT_EQ(at(24), 0u);     // accepted
    EXPECT_EQ(at(28), 9009u);  // port
}

// Eight threads run at once. Odd ones use R and even ones N; those with t % 4 below 2 (0, 1, 4, 5)
// use the socket and 2, 3, 6, 7 use VXI-11, so each instrument sees two clients of each kind. Each
// thread sends 40 private queries and must get its own instrument's model every time. The VXI-11
// threads still take turns inside libtirpc.
TEST_F(sim_series, many_clients_at_once_get_their_own_answers)
{
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value and everything else, including the counters, by reference.
        threads.emplace_back([&, t] {
            const std::size_t inst = t % 2 ? R : N;
            const std::string addr = s_sim->address(inst);
            if (t % 4 < 2) {
                kvr_sim_socket_t s;
                // A failed connect counts as wrong and returns before done is bumped, so done
                // reaching 8 shows every thread got through.
                if (!s.connect(addr)) {
                    ++wrong;
                    return;
                }
                for (int k = 0; k < 40; ++k) {
                    auto r = s.query("IDN-QRVL-PRI?");
                    if (!r || *r != (inst == R ? "KVRR720X" : "KVRN605X"))
                        ++wrong;
                }
            } else {
                vxi_client_t v;
                if (!v.open(addr)) {
                    ++wrong;
                    return;
                }
                for (int k = 0; k < 40; ++k) {
                    auto r = v.query("IDN-QRVL-PRI?");
                    if (!r || chomp(*r) != (inst == R ? "KVRR720X" : "KVRN605X"))
                        ++wrong;
                }
            }
            ++done;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(done.load(), 8);
}

// ---------------------------------------------------------------- faults

class sim_faults : public ::testing::Test {
protected:
    // Fresh simulator for each test, with N601X at index 0 and H220X at index 1, so a fault set in
    // one test never reaches another.
    void SetUp() override
    {
        m_sim = std::make_unique<kvr_sim_harness_t>(std::vector<kvr_sim_instrument_t>{
            {"N601X", "127.0.0.2", "", 0, {}}, {"H220X", "127.0.0.3", "", 0, {}}});
        ASSERT_TRUE(m_sim->ok()) << m_sim->error();
    }
    void TearDown() override
    {
        // a clean stop also means no sanitizer report inside the simulator
        m_sim->stop();
        EXPECT_EQ(m_sim->exit_status(), 0);
    }
    std::unique_ptr<kvr_sim_harness_t> m_sim;
};

// Drop closes the open socket and breaks the VXI-11 link on instrument 0, and closes later
// connections at their first message; instrument 1 keeps answering. After clear_faults, instrument
// 0 must answer again within 2 s.
TEST_F(sim_faults, drop_closes_connections_until_cleared)
{
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(0)));
    ASSERT_TRUE(s.query("*IDN?"));
    vxi_client_t v;
    ASSERT_TRUE(v.open(m_sim->address(0)));
    ASSERT_TRUE(m_sim->fault_drop(0));
    EXPECT_TRUE(s.closed_by_peer(1000));
    EXPECT_FALSE(v.query("*IDN?", 500));
    kvr_sim_socket_t again;
    ASSERT_TRUE(again.connect(m_sim->address(0)));  // connects, but is dropped at its first message
    ASSERT_TRUE(again.send("*IDN?\n"));
    EXPECT_TRUE(again.closed_by_peer(1000));
    // the other instrument is untouched
    kvr_sim_socket_t other;
    ASSERT_TRUE(other.connect(m_sim->address(1)));
    EXPECT_TRUE(other.query("*IDN?"));
    ASSERT_TRUE(m_sim->clear_faults(0));
    EXPECT_TRUE(m_sim->wait_answering(0, 2000));
}

// The command is applied (vset reads 7), yet the query after it gets nothing within 400 ms, and
// VXI-11 reads end in error 15. Once unstalled, the same socket gets 7 for a fresh query.
TEST_F(sim_faults, stall_executes_commands_but_never_replies)
{
    ASSERT_TRUE(m_sim->fault_stall(0));
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(0)));
    ASSERT_TRUE(s.send("SOURCE:VOLTAGE CH1,7\n"));
    EXPECT_FALSE(s.query("SOURCE:VOLTAGE? CH1", 400));
    EXPECT_EQ(m_sim->state(0)["ch1.vset"], "7");
    vxi_client_t v;
    ASSERT_TRUE(v.open(m_sim->address(0)));
    ASSERT_EQ(v.write("*IDN?\n"), 0);
    EXPECT_EQ(v.read_once(100, 300).error, 15);
    // a stalled instrument holds up no other
    auto t0 = steady::now();
    kvr_sim_socket_t other;
    ASSERT_TRUE(other.connect(m_sim->address(1)));
    EXPECT_TRUE(other.query("*IDN?"));
    EXPECT_LT(ms_since(t0), 300);
    ASSERT_TRUE(m_sim->fault_stall(0, false));
    EXPECT_EQ(s.query("SOURCE:VOLTAGE? CH1").value_or(""), "7");
}

// With a 300 ms delay on instrument 1, a 100 ms query gets nothing, yet the late line still
// arrives on the same socket. VXI-11 gets its reply when the I/O timeout is longer than the delay
// and nothing when it is 100 ms. Both timed checks accept 280 ms or more.
TEST_F(sim_faults, delay_holds_every_reply_back)
{
    ASSERT_TRUE(m_sim->fault_delay(1, 300));
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(1)));
    auto t0 = steady::now();
    EXPECT_FALSE(s.query("VOLTAGE?", 100));   // not yet
    auto r = s.read_line(2000);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "0");
    EXPECT_GE(ms_since(t0), 280);
    vxi_client_t v;
    ASSERT_TRUE(v.open(m_sim->address(1)));
    t0 = steady::now();
    auto vr = v.query("CURRENT?", 2000);
    ASSERT_TRUE(vr);
    EXPECT_EQ(chomp(*vr), "5");
    EXPECT_GE(ms_since(t0), 280);
    EXPECT_EQ(v.query("CURRENT?", 100), std::nullopt);  // shorter I/O time-out than the delay
    // A delay of 0 turns the fault off, and the next query must come back in under 250 ms.
    ASSERT_TRUE(m_sim->fault_delay(1, 0));
    t0 = steady::now();
    EXPECT_TRUE(s.query("VOLTAGE?"));
    EXPECT_LT(ms_since(t0), 250);
}

// Garbage replaces each reply with a fixed string. Empty makes the socket query return an empty
// line and the VXI-11 reply just its line feed. value_or("?") tells a missing reply from an empty
// one.
TEST_F(sim_faults, garbage_and_empty_replace_the_reply)
{
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(0)));
    ASSERT_TRUE(m_sim->fault_garbage(0));
    EXPECT_EQ(s.query("SOURCE:VOLTAGE? CH1").value_or("?"), "@#%garbage%#@");
    ASSERT_TRUE(m_sim->fault_garbage(0, false));
    ASSERT_TRUE(m_sim->fault_empty(0));
    EXPECT_EQ(s.query("SOURCE:VOLTAGE? CH1").value_or("?"), "");
    vxi_client_t v;
    ASSERT_TRUE(v.open(m_sim->address(0)));
    EXPECT_EQ(v.query("*IDN?").value_or("?"), "\n");
    ASSERT_TRUE(m_sim->clear_faults(0));
    EXPECT_EQ(s.query("SOURCE:VOLTAGE? CH1").value_or("?"), "0");
}

// Instrument 0 refuses connections on the default port, 111 and 9009 while instrument 1 still
// answers. After it reappears, a VXI-11 open, including its portmapper lookup, succeeds.
TEST_F(sim_faults, vanish_refuses_connections_until_it_reappears)
{
    ASSERT_TRUE(m_sim->fault_vanish(0));
    // raw connects: libtirpc 1.3.3 frees twice when a cached rpcbind address
    // is refused, so its client is not pointed at a vanished instrument
    kvr_sim_socket_t s;
    EXPECT_FALSE(s.connect(m_sim->address(0)));
    EXPECT_FALSE(s.connect(m_sim->address(0), 111));
    EXPECT_FALSE(s.connect(m_sim->address(0), 9009));
    vxi_client_t v;
    EXPECT_TRUE(m_sim->wait_answering(1, 1000));
    ASSERT_TRUE(m_sim->fault_vanish(0, false));
    EXPECT_TRUE(m_sim->wait_answering(0, 2000));
    EXPECT_TRUE(v.open(m_sim->address(0)));
}

// Rejected here: a negative delay, an unknown fault, instrument 9, and channel 2 on a one-channel
// model. A control reply counts as rejected when it starts with "error" (rfind at position 0). The
// load values fit a resistance in ohms: 8 V across 4 reads 2 A, and 0 is an open circuit reading 0
// A.
TEST_F(sim_faults, bad_fault_commands_are_rejected)
{
    EXPECT_FALSE(m_sim->fault_delay(0, -5));
    EXPECT_EQ(m_sim->control("0 fault sideways").rfind("error", 0), 0u);
    EXPECT_EQ(m_sim->control("9 fault drop").rfind("error", 0), 0u);
    EXPECT_EQ(m_sim->control("0 load 2 10").rfind("error", 0), 0u);  // N601X has one channel
    EXPECT_TRUE(m_sim->set_load(0, 1, 4));
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(0)));
    ASSERT_TRUE(s.send("SOURCE:VOLTAGE CH1,8\nOUTPUT:CHANNEL:STATE CH1,ON\n"));
    EXPECT_EQ(s.query("MEASURE:CURRENT? CH1").value_or(""), "2");
    EXPECT_TRUE(m_sim->set_load(0, 1, 0));  // open circuit
    EXPECT_EQ(s.query("MEASURE:CURRENT? CH1").value_or(""), "0");
}

// a fresh simulator of its own, as the fault tests have
class sim_clock : public sim_faults {};

// Two 1 s steps at 3 V and 6 V, run once. Right after the start the channel reads 3 V, at 1.5 s it
// reads 6 V, and at 2.5 s the list has ended, the output is off and it reads 0 V. sleep_until
// counts from t0, taken before LIST:STATE ON, so query latency does not shift the checkpoints.
TEST_F(sim_clock, lists_run_on_the_wall_clock)
{
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(0)));
    ASSERT_TRUE(s.send("LIST:STEP CH1,2\nLIST:CYCLES CH1,1\n"
                       "LIST:VOLTAGE CH1,1,3\nLIST:CURRENT CH1,1,1\nLIST:WIDTH CH1,1,1\n"
                       "LIST:VOLTAGE CH1,2,6\nLIST:CURRENT CH1,2,1\nLIST:WIDTH CH1,2,1\n"));
    const auto t0 = steady::now();
    ASSERT_TRUE(s.send("LIST:STATE ON\nOUTPUT:CHANNEL:STATE CH1,ON\n"));
    EXPECT_EQ(s.query("MEASURE:VOLTAGE? CH1").value_or(""), "3");
    std::this_thread::sleep_until(t0 + 1500ms);
    EXPECT_EQ(s.query("MEASURE:VOLTAGE? CH1").value_or(""), "6");
    std::this_thread::sleep_until(t0 + 2500ms);
    EXPECT_EQ(s.query("OUTPUT:CHANNEL:STATE? CH1").value_or(""), "0");  // done: output off
    EXPECT_EQ(s.query("MEASURE:VOLTAGE? CH1").value_or(""), "0");
}

// Throws junk at the line port 5025, the portmapper on 111 and the VXI-11 port 9009. Afterwards
// instrument 0 must still answer the portmapper and a VXI-11 query.
TEST_F(sim_faults, junk_on_every_port_leaves_the_instrument_working)
{
    // A fixed seed makes the junk identical on every run.
    std::uint32_t seed = 12345;
    auto junk = [&](std::size_t n) {
        std::string j;
        for (std::size_t k = 0; k < n; ++k) {
            // Linear congruential step in 32-bit unsigned arithmetic, wrapping modulo 2^32; the
            // char cast keeps bits 16 to 23 of the new seed.
            seed = seed * 1103515245u + 12345u;
            j.push_back(static_cast<char>(seed >> 16));
        }
        return j;
    };
    for (std::uint16_t port : {5025, 111, 9009}) {
        SCOPED_TRACE(port);
        // Twenty connections with junk of 1 + round * 997 bytes: 1, 998, 1995 and so on up to
        // 18944. The send result is not checked, and each socket closes as it leaves scope.
        for (int round = 0; round < 20; ++round) {
            kvr_sim_socket_t s;
            ASSERT_TRUE(s.connect(m_sim->address(0), port));
            s.send(junk(static_cast<std::size_t>(1 + round * 997)));
        }
        // a record mark announcing far more than any record may carry
        kvr_sim_socket_t big;
        ASSERT_TRUE(big.connect(m_sim->address(0), port));
        // On the RPC ports the four 0xff bytes form a record mark with the last-fragment bit and a
        // length of 0x7FFFFFFF (2147483647) bytes.
        big.send(std::string("\xff\xff\xff\xff", 4) + junk(64));
        // an endless line without terminator is cut off, not buffered forever
        if (port == 5025) {
            // 2u << 20 is 2 MiB (2097152 bytes) of 'A' with no line feed, sent on the connection
            // that already carried the 0xff bytes.
            std::string line(2u << 20, 'A');
            big.send(line);
            EXPECT_TRUE(big.closed_by_peer(3000));
        } else {
            EXPECT_TRUE(big.closed_by_peer(3000));
        }
    }
    // a write whose data claims 4 GiB: refused as garbage before anything is allocated
    {
        kvr_sim_socket_t r;
        ASSERT_TRUE(r.connect(m_sim->address(0), 9009));
        std::string call;
        auto be = [&](std::uint32_t v) {
            for (int sh = 24; sh >= 0; sh -= 8)
                call.push_back(static_cast<char>(v >> sh));
        };
        // A 64-byte record: mark 0x80000040, then 16 words. It calls the core program with xid 5,
        // version 1 and procedure 11, the same procedure the client's write uses, with empty
        // credentials. Then come link 1, an I/O timeout of 1000, a 0, flags 8, and a data length
        // of 0xFFFFFFF0 followed by only four bytes of 'A'.
        for (std::uint32_t v : {0x80000000u | 64u, 5u, 0u, 2u, 0x0607AFu, 1u, 11u, 0u, 0u, 0u, 0u, 1u, 1000u, 0u,
                                8u, 0xFFFFFFF0u, 0x41414141u})
            be(v);
        ASSERT_TRUE(r.send(call));
        auto rep = r.read_bytes(4 + 24, 2000);
        ASSERT_TRUE(rep);
        // Offset 4 + 23 is the low byte of the accept-state word, the sixth word of the reply
        // after the mark.
        EXPECT_EQ(static_cast<unsigned char>((*rep)[4 + 23]), 4u);  // GARBAGE_ARGS
    }
    // UDP portmapper junk
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(111);
    inet_pton(AF_INET, m_sim->address(0).c_str(), &sa.sin_addr);
    for (int k = 0; k < 20; ++k) {
        std::string j = junk(static_cast<std::size_t>(k * 50));
        sendto(u, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    close(u);
    // sa already holds the instrument address with port 111 and is reused for the final portmapper
    // lookup.
    EXPECT_TRUE(m_sim->wait_answering(0, 2000));
    EXPECT_EQ(pmap_getport(&sa, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP), 9009);
    vxi_client_t v;
    ASSERT_TRUE(v.open(m_sim->address(0)));
    EXPECT_EQ(chomp(v.query("IDN-QRVL-PRI?").value_or("")), "KVRN601X");
}

// ---------------------------------------------------------------- bootloader

class sim_boot : public ::testing::Test {
protected:
    // Fresh simulator for each test with a 300 ms restart time: J310X, H210X-C and J310C at
    // indexes 0, 1 and 2.
    void SetUp() override
    {
        kvr_sim_options_t o;
        o.restart_ms = 300;
        m_sim = std::make_unique<kvr_sim_harness_t>(
            std::vector<kvr_sim_instrument_t>{{"J310X", "127.0.0.2", "", 0, {}},
                                              {"H210X-C", "127.0.0.3", "", 0, {}},
                                              {"J310C", "127.0.0.4", "", 0, {}}},
            o);
        ASSERT_TRUE(m_sim->ok()) << m_sim->error();
    }
    void TearDown() override
    {
        m_sim->stop();
        EXPECT_EQ(m_sim->exit_status(), 0);
    }
    std::unique_ptr<kvr_sim_harness_t> m_sim;
};

// Runs a full upgrade of J310X over the socket. *UPGRADE closes the connection, and connects are
// refused while the instrument restarts; it comes back in bootloader mode with its own identity
// and product id 64. A kind 2 start packet is acknowledged with status 1, then the 3072-byte image
// goes in three 1024-byte chunks. A chunk with a flipped bit and a chunk refused by the injected
// fault each get status 0 and are accepted when resent.
TEST_F(sim_boot, upgrade_over_the_socket_keeps_a_correct_image_and_refuses_a_corrupt_packet)
{
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(0)));
    ASSERT_TRUE(s.send("*UPGRADE"));  // written without line feed, as the upgrade engine does
    EXPECT_TRUE(s.closed_by_peer(1000));
    EXPECT_EQ(m_sim->mode(0), "restarting");
    EXPECT_FALSE(s.connect(m_sim->address(0)));
    ASSERT_TRUE(m_sim->wait_mode(0, "bootloader", 2000));
    ASSERT_TRUE(m_sim->wait_answering(0, 2000));
    ASSERT_TRUE(s.connect(m_sim->address(0)));
    EXPECT_NE(s.query("*IDN?").value_or("").find("RID Az Udo"), std::string::npos);
    ASSERT_TRUE(s.send("system:product:id?"));
    EXPECT_EQ(s.read_line(1000).value_or(""), "64");

    ASSERT_TRUE(s.send(packet("UPGRADE1", 2, 0, "", 0)));
    auto ack = s.read_bytes(26);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->substr(0, 8), "UPGRADE1");
    EXPECT_EQ((*ack)[24], 1);

    std::string image;
    // Byte k is (7k + 10) mod 256, so byte 0 is already a line feed.
    for (int k = 0; k < 3 * 1024; ++k)
        image.push_back(static_cast<char>((k * 7 + 10) & 0xFF));  // contains line feeds
    // the length command, written without terminator, and the first packet
    // may reach the instrument in one piece
    bool first = true;
    // Sends one data packet (kind 16) and its kind 1 companion with the same number and sum.
    // Returns the status byte at offset 24 of the 26-byte reply, or -1 if a send or read fails.
    // Only the first call prefixes "FILE:LEN 3072", with no separator.
    auto status_of = [&](std::uint32_t n, const std::string& chunk, std::uint32_t sum) {
        const std::string lead = first ? "FILE:LEN 3072" : "";
        first = false;
        if (!s.send(lead + packet("UPGRADE1", 16, n, chunk, sum)) || !s.send(packet("UPGRADE1", 1, n, "", sum)))
            return -1;
        auto r = s.read_bytes(26);
        return r ? static_cast<int>(static_cast<unsigned char>((*r)[24])) : -1;
    };
    for (std::uint32_t n = 0; n < 3; ++n) {
        const std::string chunk = image.substr(n * 1024, 1024);
        if (n == 1) {
            std::string bad = chunk;
            // Flipping bit 0 of byte 100 changes the byte sum by one, so the sum computed from the
            // clean chunk is wrong for this one.
            bad[100] ^= 0x01;  // corrupted on the way: its checksum no longer matches
            EXPECT_EQ(status_of(n, bad, checksum(chunk)), 0);
        }
        if (n == 2) {
            ASSERT_TRUE(m_sim->fault_refuse_packets(0, 1));
            EXPECT_EQ(status_of(n, chunk, checksum(chunk)), 0);  // refused on purpose
        }
        // Each chunk ends with a clean send that must be accepted, whether or not a refused
        // attempt came before it.
        EXPECT_EQ(status_of(n, chunk, checksum(chunk)), 1) << n;
    }
    // The stored image must equal what was sent byte for byte, and the announced length must be
    // recorded as file_len.
    auto got = m_sim->bootloader_image(0);
    EXPECT_EQ(got.size(), image.size());
    EXPECT_TRUE(std::string(got.begin(), got.end()) == image);
    EXPECT_EQ(m_sim->state(0)["file_len"], "3072");
    // *GOTOMAIN is answered on the same connection, and field 1 of the application's *IDN? is the
    // model again.
    ASSERT_TRUE(s.send("*GOTOMAIN"));
    ASSERT_TRUE(m_sim->wait_mode(0, "application", 1000));
    EXPECT_EQ(split_commas(s.query("*IDN?").value_or(""))[1], "KVRJ310X");
}

TEST_F(sim_boot, unterminated_command_followed_by_close_still_runs)
{
    // The upgrade engine writes "*UPGRADE" without a line feed and may close
    // its connection at once; the instrument must not lose the command.
    {
        kvr_sim_socket_t s;
        ASSERT_TRUE(s.connect(m_sim->address(0)));
        // The socket closes when this block ends, right after the send.
        ASSERT_TRUE(s.send("*UPGRADE"));
    }
    ASSERT_TRUE(m_sim->wait_mode(0, "bootloader", 3000));
}

// The same upgrade over VXI-11 on H210X-C. Each packet is one write with the end flag, and each
// status comes back through read at offset 24. A sum with bit 4 flipped gets status 0, and the
// correct sum gets 1. The mode must read application right after *GOTOMAIN, without waiting.
TEST_F(sim_boot, upgrade_over_vxi11)
{
    {
        vxi_client_t v;
        ASSERT_TRUE(v.open(m_sim->address(1)));
        EXPECT_EQ(v.write("*UPGRADE"), 0);  // acknowledged before the instrument restarts
    }
    ASSERT_TRUE(m_sim->wait_mode(1, "bootloader", 3000));
    ASSERT_TRUE(m_sim->wait_answering(1, 2000));
    vxi_client_t v;
    ASSERT_TRUE(v.open(m_sim->address(1)));
    EXPECT_NE(v.query("*IDN?").value_or("").find("RID Az Udo"), std::string::npos);
    EXPECT_EQ(chomp(v.query("IDN-QRVL-PRI?").value_or("")), "KVRH210X-C");
    ASSERT_EQ(v.write(packet("UPGRADE1", 2, 0, "", 0)), 0);
    auto ack = v.read();
    ASSERT_TRUE(ack);
    ASSERT_GE(ack->size(), 25u);
    EXPECT_EQ((*ack)[24], 1);
    const std::string chunk(2048, '\n');
    ASSERT_EQ(v.write("FILE:LEN 2048"), 0);
    ASSERT_EQ(v.write(packet("UPGRADE1", 16, 0, chunk, checksum(chunk) ^ 0x10)), 0);
    ASSERT_EQ(v.write(packet("UPGRADE1", 1, 0, "", checksum(chunk) ^ 0x10)), 0);
    auto st = v.read();
    ASSERT_TRUE(st && st->size() >= 25);
    EXPECT_EQ((*st)[24], 0);
    ASSERT_EQ(v.write(packet("UPGRADE1", 16, 0, chunk, checksum(chunk))), 0);
    ASSERT_EQ(v.write(packet("UPGRADE1", 1, 0, "", checksum(chunk))), 0);
    st = v.read();
    ASSERT_TRUE(st && st->size() >= 25);
    EXPECT_EQ((*st)[24], 1);
    EXPECT_EQ(m_sim->bootloader_image(1).size(), 2048u);
    ASSERT_EQ(v.write("*GOTOMAIN"), 0);
    EXPECT_EQ(m_sim->mode(1), "application");
}

// J310C never gets *UPGRADE here. It gives no reply to system:product:id? within 300 ms and
// identifies only through IDN-QRVL-PRI? and *CPU?.
TEST_F(sim_boot, older_models_identify_through_the_private_query_only)
{
    kvr_sim_socket_t s;
    ASSERT_TRUE(s.connect(m_sim->address(2)));
    ASSERT_TRUE(s.send("system:product:id?"));
    EXPECT_FALSE(s.read_line(300));
    EXPECT_EQ(s.query("IDN-QRVL-PRI?").value_or(""), "KVRJ310C");
    EXPECT_EQ(s.query("*CPU?").value_or(""), "STM32F407VGT6");
}

// ---------------------------------------------------------------- the process itself

struct child_t {
    // Stays -1 when the pipe cannot be made or the spawn fails.
    pid_t pid = -1;
    // Read end of the pipe carrying the child's standard output; stays -1 only when the pipe
    // cannot be made.
    int out = -1;
};

// Starts KVR_SIM_PATH with args and its standard output on a pipe. The child gets the write end as
// fd 1 and drops the read end. The parent closes its own write end, so reads see EOF once the
// child's output closes. The caller closes out and reaps pid.
child_t spawn_sim(std::vector<std::string> args)
{
    int p[2];
    child_t c;
    if (pipe(p) != 0)
        return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    // argv[0] is the binary path itself.
    args.insert(args.begin(), KVR_SIM_PATH);
    std::vector<char*> argv;
    // std::string::data() gives char* since C++17; args outlives the spawn, so the pointers stay
    // valid.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, KVR_SIM_PATH, &fa, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    c.out = p[0];
    return c;
}

// Collects output from fd until the deadline, EOF or a read error, or, when until is non-empty,
// until the collected text first contains it. Polls in 50 ms slices so the deadline is checked
// regularly. A chunk may carry bytes past until, and they stay in the result.
std::string read_all(int fd, int timeout_ms, const std::string& until = "")
{
    std::string all;
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    while (steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        all.append(buf, static_cast<std::size_t>(n));
        if (!until.empty() && all.find(until) != std::string::npos)
            break;
    }
    return all;
}

// Polls waitpid every 5 ms. Returns the exit status, or 128 plus the signal number if a signal
// ended the child. On timeout it kills and reaps the child and returns -1, so no process is left
// behind.
int wait_exit(pid_t pid, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (steady::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// For each signal, a fresh child must print exactly "ready\n" within 1 s of the spawn and serve
// *IDN? on its second instrument. After the signal it must exit with 0 and close the open
// connection.
TEST(sim_process, starts_quickly_and_stops_cleanly_on_sigint_and_sigterm)
{
    for (int sig : {SIGTERM, SIGINT}) {
        auto t0 = steady::now();
        child_t c = spawn_sim({"--quiet", "--no-control", "-i", "N635X,127.0.0.9", "-i", "M410X,127.0.0.10"});
        ASSERT_GT(c.pid, 0);
        // The 5 s limit only bounds a hang; the start-up bound is the next check.
        EXPECT_EQ(read_all(c.out, 5000, "ready\n"), "ready\n");
        EXPECT_LT(ms_since(t0), 1000);
        kvr_sim_socket_t s;
        ASSERT_TRUE(s.connect("127.0.0.10"));
        EXPECT_TRUE(s.query("*IDN?"));
        kill(c.pid, sig);
        EXPECT_EQ(wait_exit(c.pid, 3000), 0);
        EXPECT_TRUE(s.closed_by_peer(1000));
        close(c.out);
    }
}

// stdin and stdout both go through pipes, and the parent closes the ends the child uses. A ping
// line must be answered with "ok\n" first; closing in[1] then delivers the child's stdin EOF.
TEST(sim_process, ends_with_its_parent_when_standard_input_closes)
{
    // the harness relies on this, so that no simulator outlives a crashed test
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {KVR_SIM_PATH, "--quiet", "--exit-on-stdin-eof", "-i", "H210X,127.0.0.12"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KVR_SIM_PATH, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    EXPECT_EQ(read_all(out[0], 5000, "ready\n"), "ready\n");
    ASSERT_EQ(write(in[1], "ping\n", 5), 5);
    EXPECT_EQ(read_all(out[0], 2000, "\n"), "ok\n");
    // Closing the only remaining write end gives the child EOF on stdin, and with
    // --exit-on-stdin-eof it must then exit with status 0.
    close(in[1]);
    EXPECT_EQ(wait_exit(pid, 3000), 0);
    close(out[0]);
}

// --help exits 0 and mentions --restart-ms, and an unknown model exits 2. A second simulator on an
// address the first already bound exits 1, while the first still stops on SIGTERM with 0.
TEST(sim_process, help_and_bad_arguments)
{
    child_t c = spawn_sim({"--help"});
    std::string text = read_all(c.out, 3000);
    EXPECT_EQ(wait_exit(c.pid, 3000), 0);
    EXPECT_NE(text.find("--restart-ms"), std::string::npos);
    close(c.out);
    // c is reused; its earlier pipe was closed first.
    c = spawn_sim({"-i", "Z999X,127.0.0.2"});
    EXPECT_EQ(wait_exit(c.pid, 3000), 2);
    close(c.out);
    // an address taken twice by two simulators: the second fails to bind and says so
    child_t first = spawn_sim({"--quiet", "--no-control", "-i", "R710X,127.0.0.11"});
    ASSERT_EQ(read_all(first.out, 5000, "ready\n"), "ready\n");
    // Started only after the first reported ready, so the address is already bound.
    child_t second = spawn_sim({"--quiet", "--no-control", "-i", "R710X,127.0.0.11"});
    EXPECT_EQ(wait_exit(second.pid, 3000), 1);
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_exit(first.pid, 3000), 0);
    close(first.out);
    close(second.out);
}

} // namespace
