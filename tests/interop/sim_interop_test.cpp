// Third-party clients against kvr_sim: Debian's pyvisa-py (VXI-11 and raw
// socket) and lxi-tools (VXI-11 through libtirpc, and raw socket).
// Labelled nosan: the code under test runs in outside programs.
#include "sim/harness/kvr_sim_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// Runs a command line (fixed texts only) and returns its standard output.
std::string run(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    // The timeout prefix ends any client after 60 seconds, so a hung program cannot stall the
    // test. popen hands the text to the shell, so cmd is parsed by it. If popen fails, the empty
    // string is returned and *status is left as the caller set it.
    FILE* p = popen(("timeout 60 " + cmd).c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    std::size_t n;
    // Reads in 4096-byte chunks until fread returns 0 at end of output. The whole stdout is
    // gathered before pclose waits for the process.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    // pclose gives the shell's wait status, which is 0 only when the command exited with 0.
    // Callers compare it with 0 and never decode it.
    const int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

// Strips any run of trailing '\n' and '\r' characters, so "24\r\n" becomes "24". Inner line breaks
// are kept, and an empty string stays empty.
std::string chomp(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The script opens each resource given on the command line in turn and prints one line per
// resource: res|idn|v|mv|mi. Replies are read with '\n' termination, so the joined fields hold no
// newline and the C++ side can split the output on '\n'.
const char* const pyvisa_script = R"PY(
import sys
import pyvisa
rm = pyvisa.ResourceManager('@py')
for res in sys.argv[1:]:
    inst = rm.open_resource(res)
    inst.timeout = 3000
    inst.read_termination = '\n'
    inst.write_termination = '\n'
    idn = inst.query('*IDN?')
    inst.write('SOURCE:VOLTAGE CH1,7.25')
    inst.write('SOURCE:CURRENT CH1,2')
    v = inst.query('SOURCE:VOLTAGE? CH1')
    inst.write('OUTPUT:CHANNEL:STATE CH1,ON')
    mv = inst.query('MEASURE:VOLTAGE? CH1')
    mi = inst.query('MEASURE:CURRENT? CH1')
    inst.write('OUTPUT:CHANNEL:STATE CH1,OFF')
    print('|'.join([res, idn, v, mv, mi]))
    inst.close()
rm.close()
)PY";

class sim_interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Index 0 is the N605X and index 1 the R710X. Each test picks its instrument by that
        // index. The serial given to the N605X reappears in the expected *IDN? reply.
        m_sim = std::make_unique<kvr_sim_harness_t>(std::vector<kvr_sim_instrument_t>{
            {"N605X", "127.0.0.2", "KVR5XAAA1234567", 5, {}}, {"R710X", "127.0.0.3", "", 0, {}}});
        // An assertion failing in SetUp skips the test body, so no test runs against a simulator
        // that did not start.
        ASSERT_TRUE(m_sim->ok()) << m_sim->error();
    }
    std::unique_ptr<kvr_sim_harness_t> m_sim;
};

TEST_F(sim_interop, pyvisa_py_over_vxi11_and_socket)
{
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "python3 missing (scripts/install-deps.sh)";
    // mkstemp replaces XXXXXX with unique characters and creates the file. The descriptor is
    // closed at once because the script is written through an ofstream opened by path.
    char path[] = "/tmp/kvr_sim_pyvisa_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path);
        // The inner block closes the stream before Python reads the file, so the whole script is
        // on disk.
        f << pyvisa_script;
    }
    int status = -1;
    // Debian's interpreter, where python3-pyvisa-py lives
    const std::string out = run(std::string("/usr/bin/python3 ") + path + " " + m_sim->vxi11_resource(0) + " " +
                                    m_sim->socket_resource(0) + " 2>&1",
                                &status);
    // The file is removed before the status assertion, which returns early on failure and would
    // otherwise leave the file behind.
    unlink(path);
    // With 2>&1 a Python traceback lands in out and is printed with the failure.
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::size_t k = 0;
    // Splits on '\n'. When no '\n' follows, find gives npos and substr takes the rest. A trailing
    // newline leaves no empty last entry, because k then equals out.size(): "A\nB\n" gives ["A",
    // "B"].
    while (k < out.size()) {
        auto e = out.find('\n', k);
        lines.push_back(out.substr(k, e - k));
        k = e == std::string::npos ? out.size() : e + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << out;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(lines[i]);
        // Both transports must produce the same line, apart from the resource name at its front.
        EXPECT_EQ(lines[i], (i == 0 ? m_sim->vxi11_resource(0) : m_sim->socket_resource(0)) +
                                "|Arbel Bench Instruments,KVRN605X,KVR5XAAA1234567,1.01.01.02|7.25|7.25|1.45");
    }
}

TEST_F(sim_interop, lxi_tools_over_vxi11_and_raw_socket)
{
    ASSERT_EQ(access("/usr/bin/lxi", X_OK), 0) << "lxi-tools missing (scripts/install-deps.sh)";
    // address(1) is the R710X. lxi speaks VXI-11 unless --raw is given, when it uses the raw
    // socket.
    const std::string a = " --address " + m_sim->address(1) + " ";
    // The position of ",KVRR710X," must equal the manufacturer name's length. That places the
    // model as the second comma-separated field.
    EXPECT_EQ(chomp(run("lxi scpi" + a + "\"*IDN?\"")).find(",KVRR710X,"), std::string("Arbel Bench Instruments").size());
    // Set commands print nothing, so their output is ignored.
    run("lxi scpi" + a + "\"SOURCE:VOLTAGE 24\"");
    run("lxi scpi" + a + "\"SOURCE:CURRENT 1\"");
    EXPECT_EQ(chomp(run("lxi scpi" + a + "\"SOURCE:VOLTAGE?\"")), "24");
    run("lxi scpi" + a + "\"SOURCE:OUTPUT ON\"");
    // Worked: 24 V into 10 ohm would draw 2.4 A, above the 1 A limit, so the current holds at 1 A
    // and the voltage falls to 1 A × 10 ohm = 10 V.
    EXPECT_EQ(chomp(run("lxi scpi" + a + "\"MEASURE:VOLTAGE?\"")), "10");  // 1 A limit into 10 ohm
    EXPECT_EQ(chomp(run("lxi scpi" + a + "\"MEASURE:CURRENT?\"")), "1");
    // raw socket
    EXPECT_EQ(chomp(run("lxi scpi --raw" + a + "\"IDN-QRVL-PRI?\"")), "KVRR710X");
    run("lxi scpi --raw" + a + "\"SOURCE:VOLTAGE 5\"");
    // Worked: 5 V into 10 ohm draws 0.5 A, below the 1 A limit, so the set voltage holds.
    EXPECT_EQ(chomp(run("lxi scpi --raw" + a + "\"MEASURE:CURRENT?\"")), "0.5");
    // Reading the simulator's own state shows the raw-socket set reached the instrument. The value
    // is stored as text.
    EXPECT_EQ(m_sim->state(1)["ch1.vset"], "5");
}

} // namespace
