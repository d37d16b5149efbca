// The acquisition engine on a real driver over the recording backend:
// steps, recording to memory and file, automatic stops, the full store,
// export and the timer hand-over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "acq/acq_main.h"
#include "acq/acq_record_file.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "visa/visa_test_backend.h"
#include "support/test_files.h"

namespace {

using namespace std::chrono_literals;

// Each fixture takes the next number, so no two tests register the same resource name on the
// shared test backend.
std::atomic<int> g_device_no{0};

// The fixture opens a remote session to a recording test device, puts a driver on that session,
// and sets fixed replies to the voltage and current queries of channels 1 to 4. Each test then
// builds its own engine in m_acq.
class acq_engine_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first test run gets "TEST0::ACQ_0::INSTR", the second gets "TEST0::ACQ_1::INSTR".
        m_res = "TEST0::ACQ_" + std::to_string(g_device_no++) + "::INSTR";
        m_dev = visa_test::register_device(m_res);
        // The ASSERT ends the test if the session cannot be opened, before the driver is given a
        // session number of 0.
        ASSERT_EQ(m_remote.open(m_res, m_session), 0);
        m_drv = std::make_unique<drv_if_t>(&m_remote, "M410X");
        m_drv->set_session(m_session);
        for (int ch = 1; ch <= 4; ++ch) {
            const std::string c = std::to_string(ch);
            // Channel 3 answers 3.25 V and 0.003 A. The first test checks exactly those figures.
            m_dev->on("MEASURE:VOLTAGE? CH" + c + "\n", c + ".25\n");
            m_dev->on("MEASURE:CURRENT? CH" + c + "\n", "0.00" + c + "\n");
        }
    }
    void TearDown() override
    {
        // The engine is destroyed first, while the session and the device still exist. Its driver
        // uses that session for every step.
        m_acq.reset();
        m_remote.close(m_session);
        visa_test::unregister_device(m_res);
    }

    // An engine without timer whose measurements carry the stamp that the
    // test sets before each step.
    void make_stamped(std::size_t capacity = acq_store_t::max_samples)
    {
        acq_options_t o;
        o.timer = false;
        o.capacity = capacity;
        // This callback replaces the instrument queries. The first channel reads 10 V and 0 A; the
        // second reads 11 V, 0.5 A and 5.5 W. The stamp is the test's stamp plus the channel
        // value, so at stamp 3000 the second channel carries 3001.
        o.measure = [this](plib_ch_t ch, plib_latest_data_t& d) {
            d.voltage = 10 + ch;
            d.current = 0.5 * ch;
            d.power = d.voltage * d.current;
            d.time_ms = m_stamp.load() + static_cast<std::uint32_t>(ch);
            // Setting m_fail makes every channel of a step report a failed measurement.
            return m_fail.load() ? 1u : 0u;
        };
        m_acq = std::make_unique<acq_main_t>(m_drv.get(), o);
        m_acq->set_notify([this](plib_acq_notify_t k) { ++m_notes[k]; });
        // Acquisition is on from the start, so every step_at measures.
        m_acq->set_acq_state(1);
    }
    // One step at the given stamp.
    void step_at(std::uint32_t stamp)
    {
        // The stamp must be set before the trigger, because the measure callback reads it during
        // the step. The tests check results straight after trigger returns, with no wait.
        m_stamp = stamp;
        m_acq->trigger();
    }
    // The helper builds one record parameter message of the given type, lets fill set its field,
    // and returns the engine's result. The tests treat 0 as success.
    template <typename Fill>
    int record(std::uint32_t type, Fill&& fill)
    {
        plib_record_parameter_set_msg_t p;
        p.type = type;
        fill(p);
        return m_acq->set_record_parameter(p);
    }
    // This sends four messages: enable, mode, time, then points. Only the result of the last one
    // is returned. In points mode the time argument plays no part in these tests.
    int set_auto_stop(std::uint32_t mode, std::uint32_t time_s, std::uint32_t points)
    {
        record(PLIB_RECORD_SET_AUTO_STOP_ENABLE, [](auto& p) { p.auto_stop_enable = true; });
        record(PLIB_RECORD_SET_AUTO_STOP_MODE, [&](auto& p) { p.auto_stop_mode = mode; });
        record(PLIB_RECORD_SET_AUTO_STOP_TIME, [&](auto& p) { p.auto_stop_time = time_s; });
        return record(PLIB_RECORD_SET_AUTO_STOP_POINTS, [&](auto& p) { p.auto_stop_points = points; });
    }
    // Records to the file of that name in the scratch folder; its path.
    std::string record_to_file(const std::string& name)
    {
        std::string path = m_dir.path(name);
        // The position is set to file before the path is given.
        record(PLIB_RECORD_SET_POSITION, [](auto& p) { p.position = PLIB_RECORD_POSITION_FILE; });
        record(PLIB_RECORD_SET_FILE_PATH, [&](auto& p) { p.file_path = path.c_str(); });
        return path;
    }
    int run(bool on)
    {
        return record(PLIB_RECORD_RUN, [&](auto& p) { p.run = on; });
    }
    int export_to(const std::string& path)
    {
        return record(PLIB_RECORD_EXPORT, [&](auto& p) { p.export_path = path.c_str(); });
    }
    plib_record_run_state_info_t run_state()
    {
        plib_record_run_state_info_t s;
        m_acq->get_record_run_state(s);
        return s;
    }
    // The first 11 lines are the header, and the last of them is the column titles, as the
    // parameters test shows. A shorter file records a failure and yields no data lines.
    std::vector<std::string> data_lines(const std::string& path)
    {
        auto lines = test_read_lines(path);
        EXPECT_GE(lines.size(), 11u) << path;
        return lines.size() >= 11 ? std::vector<std::string>(lines.begin() + 11, lines.end())
                                  : std::vector<std::string>{};
    }

    std::string m_res;
    std::shared_ptr<visa_test::recording_device_t> m_dev;
    remote_main_t m_remote;
    std::uint32_t m_session = 0;
    std::unique_ptr<drv_if_t> m_drv;
    std::unique_ptr<acq_main_t> m_acq;
    std::atomic<std::uint32_t> m_stamp{0};
    std::atomic<bool> m_fail{false};
    // There is one counter per notification kind, indexed by the kind passed to the notify
    // callback.
    std::atomic<int> m_notes[2] = {0, 0};
    test_tmp_dir_t m_dir{"acq_test"};
};

}  // namespace

// This engine is built without make_stamped, so acquisition is off and the measurements go to the
// recording device.
TEST_F(acq_engine_test, a_step_measures_every_channel_only_while_acquisition_is_on)
{
    acq_options_t o;
    o.timer = false;
    m_acq = std::make_unique<acq_main_t>(m_drv.get(), o);
    std::atomic<int> notes{0};
    // Only measure notifications are counted here.
    m_acq->set_notify([&](plib_acq_notify_t k) { notes += k == PLIB_ACQ_NOTIFY_MEASURE; });
    m_acq->trigger();
    EXPECT_TRUE(m_dev->writes().empty());
    EXPECT_EQ(notes, 0);

    plib_acq_parameter_set_msg_t on;
    on.type = PLIB_ACQ_PARAMETER_ACQ_STATE;
    on.acq_state = 1;
    m_acq->set_parameter(on);
    EXPECT_EQ(m_acq->get_acq_state(), 1u);
    m_acq->trigger();
    // One step queries voltage then current for each channel, in channel order.
    EXPECT_EQ(m_dev->writes(),
              (std::vector<std::string>{"MEASURE:VOLTAGE? CH1\n", "MEASURE:CURRENT? CH1\n", "MEASURE:VOLTAGE? CH2\n",
                                        "MEASURE:CURRENT? CH2\n", "MEASURE:VOLTAGE? CH3\n", "MEASURE:CURRENT? CH3\n",
                                        "MEASURE:VOLTAGE? CH4\n", "MEASURE:CURRENT? CH4\n"}));
    EXPECT_EQ(notes, 1);
    std::map<plib_ch_t, plib_latest_data_t> latest;
    m_acq->get_latest(latest);
    ASSERT_EQ(latest.size(), 4u);
    EXPECT_EQ(latest[PLIB_CH_3].voltage, 3.25);
    EXPECT_EQ(latest[PLIB_CH_3].current, 0.003);
    EXPECT_DOUBLE_EQ(latest[PLIB_CH_3].power, 3.25 * 0.003);
    // With real queries the stamp comes from the engine, not the test, and a stamp of 0 would mean
    // none was set.
    EXPECT_NE(latest[PLIB_CH_1].time_ms, 0u);
}

TEST_F(acq_engine_test, parameters_round_trip_and_reach_the_file_header)
{
    make_stamped();
    plib_acq_parameter_set_msg_t p;
    p.type = PLIB_ACQ_PARAMETER_PRODUCT_INFO;
    p.product_info = {"KVR", "M410X", "SN77", "2.0"};
    m_acq->set_parameter(p);
    p.type = PLIB_ACQ_PARAMETER_SOFTWARE_VERSION;
    p.software_version = "V1.0.2";
    m_acq->set_parameter(p);
    plib_acq_parameter_set_msg_t q;
    q.type = PLIB_ACQ_PARAMETER_PRODUCT_INFO;
    m_acq->get_parameter(q);
    EXPECT_EQ(q.product_info[PLIB_PRODUCT_INFO_SERIAL], "SN77");
    q.type = PLIB_ACQ_PARAMETER_ACQ_STATE;
    m_acq->get_parameter(q);
    EXPECT_EQ(q.acq_state, 1u);

    // Nothing was recorded, so the export writes the header only.
    const std::string path = m_dir.path("empty.csv");
    EXPECT_EQ(export_to(path), 0);
    const auto lines = test_read_lines(path);
    ASSERT_EQ(lines.size(), 11u);  // an empty store exports the header only
    EXPECT_EQ(lines[0], "Product type : M410X");
    EXPECT_EQ(lines[1], "Product SRLN : SN77");
    EXPECT_EQ(lines[2], "Product Software Version : 2.0");
    EXPECT_EQ(lines[3], "Number of channels : 4");
    EXPECT_EQ(lines[4], "Software Version : V1.0.2");
    // No interval was set here, and the header shows 0.5S.
    EXPECT_EQ(lines[7], "Interval : 0.5S");
    EXPECT_EQ(lines[10], "Time,CH1 VOLT,CH1 CURR,CH2 VOLT,CH2 CURR,CH3 VOLT,CH3 CURR,CH4 VOLT,CH4 CURR");
}

// Steps come every 500 ms from stamp 1000. With run started before the first step, samples sit at
// 0.0, 0.5, and so on; the tenth, at 4.5 s, reaches the limit of 10 and stops the run.
TEST_F(acq_engine_test, auto_stop_by_points_in_memory_keeps_exactly_the_limit)
{
    make_stamped();
    set_auto_stop(PLIB_AUTO_STOP_BY_POINTS, 300, 10);
    run(true);
    for (int i = 0; i < 15; ++i) {
        step_at(1000 + 500u * static_cast<std::uint32_t>(i));
    }
    const auto s = run_state();
    EXPECT_FALSE(s.run);
    EXPECT_DOUBLE_EQ(s.time, 4.5);
    const std::string path = m_dir.path("points.csv");
    ASSERT_EQ(export_to(path), 0);
    const auto lines = data_lines(path);
    ASSERT_EQ(lines.size(), 10u);
    // The first channel reads 10 V and 0 A, the second 11 V and 0.5 A, the third 12 V and 1 A, and
    // the fourth 13 V and 1.5 A.
    EXPECT_EQ(lines.front(), "0.000,10.000,0.000,11.000,0.500,12.000,1.000,13.000,1.500");
    EXPECT_EQ(lines.back().substr(0, 6), "4.500,");
}

// The step at 1000 comes before the start. The first written line, at 1500, therefore shows 0.500,
// and the tenth, at 6000, shows 5.000, where the point limit ends the run.
TEST_F(acq_engine_test, auto_stop_by_points_in_the_file_writes_exactly_the_limit)
{
    make_stamped();
    const std::string path = record_to_file("rec.csv");
    set_auto_stop(PLIB_AUTO_STOP_BY_POINTS, 300, 10);
    step_at(1000);
    EXPECT_EQ(run(true), 0);
    EXPECT_TRUE(run_state().run);
    for (int i = 1; i <= 15; ++i) {
        step_at(1000 + 500u * static_cast<std::uint32_t>(i));
    }
    EXPECT_FALSE(run_state().run);
    const auto lines = data_lines(path);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "0.500,10.000,0.000,11.000,0.500,12.000,1.000,13.000,1.500");
    EXPECT_EQ(lines.back().substr(0, 6), "5.000,");
}

TEST_F(acq_engine_test, duration_stops_survive_the_32_bit_wrap)
{
    make_stamped();
    // The start is 2200 ms below the 32-bit limit. Step 5 lands at 200 below it, and step 6 wraps
    // to 299.
    const std::uint32_t start = 0xFFFFFFFFu - 2200;
    // The limit of 720000 points is never reached, so only the 10 s duration can stop the run.
    set_auto_stop(PLIB_AUTO_STOP_BY_TIME, 10, 720000);
    run(true);
    std::uint32_t stamp = start;
    // Only 21 of the 40 steps are stored, at 0.0 to 10.0 s. The steps after the stop still run but
    // add nothing.
    for (int i = 0; i < 40; ++i, stamp += 500) {
        step_at(stamp);  // wraps after the fifth step
    }
    const auto s = run_state();
    EXPECT_FALSE(s.run);
    EXPECT_DOUBLE_EQ(s.time, 10.0);
    const std::string path = m_dir.path("wrap.csv");
    ASSERT_EQ(export_to(path), 0);
    const auto lines = data_lines(path);
    ASSERT_EQ(lines.size(), 21u);
    double last = -1;
    for (const auto& l : lines) {
        const double t = std::stod(l.substr(0, l.find(',')));
        EXPECT_GT(t, last) << l;
        last = t;
    }
    EXPECT_EQ(lines.back().substr(0, 7), "10.000,");

    // Each slice pair holds the value and then the time in seconds. The fourth channel always
    // reads 10 + 3 = 13 V, and the last pair returned is at 9.5 s.
    plib_sample_vector_t v4;
    plib_latest_vector_msg_t req;
    req.vector_map = {{PLIB_CH_4, &v4}};
    req.type = PLIB_SERIES_VOLTAGE;
    req.start_time = 0;
    req.end_time = 1000;
    ASSERT_EQ(m_acq->get_latest_vector(req), 0);
    EXPECT_DOUBLE_EQ(req.total_time, 10.0);
    ASSERT_EQ(v4.size(), 20u);  // all but the newest
    EXPECT_EQ(v4[19].second, 9.5);
    EXPECT_EQ(v4[0].first, 13);
}

TEST_F(acq_engine_test, file_duration_stop_across_the_wrap_ends_at_the_first_line_at_the_limit)
{
    make_stamped();
    const std::string path = record_to_file("wrapfile.csv");
    set_auto_stop(PLIB_AUTO_STOP_BY_TIME, 3, 720000);
    std::uint32_t stamp = 0xFFFFFFFFu - 1200;
    step_at(stamp);
    ASSERT_EQ(run(true), 0);
    for (int i = 0; i < 12; ++i) {
        stamp += 500;
        step_at(stamp);
    }
    const auto lines = data_lines(path);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].substr(0, 6), "1.500,");
    EXPECT_EQ(lines.back().substr(0, 6), "3.000,");
    const auto s = run_state();
    EXPECT_FALSE(s.run);
    EXPECT_DOUBLE_EQ(s.time, 3.0);
}

TEST_F(acq_engine_test, record_time_keeps_its_milliseconds_after_ten_hours)
{
    // In single precision 36000.001 s reads 36000.000; the file and the
    // record time must show the millisecond.
    make_stamped();
    const std::string path = record_to_file("long.csv");
    set_auto_stop(PLIB_AUTO_STOP_BY_POINTS, 3, 720000);
    step_at(1000);
    ASSERT_EQ(run(true), 0);
    // That is 36000001 ms after the step before the start, so the first line shows 36000.001 s.
    // The limit of 3 points is not yet reached.
    step_at(1000 + 36000001u);
    const auto lines = data_lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 10), "36000.001,");
    EXPECT_DOUBLE_EQ(run_state().time, 36000.001);
}

// Both failed starts still leave the steps at 1000, 1500 and 2000 in the store, and the export
// shows all three.
TEST_F(acq_engine_test, record_start_without_path_or_acquisition_creates_no_file_but_stores)
{
    make_stamped();
    record(PLIB_RECORD_SET_POSITION, [](auto& p) { p.position = PLIB_RECORD_POSITION_FILE; });
    EXPECT_NE(run(true), 0);  // empty path
    EXPECT_FALSE(run_state().run);
    step_at(1000);
    step_at(1500);

    const std::string path = m_dir.path("never.csv");
    record(PLIB_RECORD_SET_FILE_PATH, [&](auto& p) { p.file_path = path.c_str(); });
    // With acquisition off, the start fails even though a path is set, and no file appears at that
    // path.
    m_acq->set_acq_state(0);
    EXPECT_NE(run(true), 0);
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
    m_acq->set_acq_state(1);
    step_at(2000);

    const std::string out = m_dir.path("stored.csv");
    ASSERT_EQ(export_to(out), 0);
    EXPECT_EQ(data_lines(out).size(), 3u);
}

TEST_F(acq_engine_test, a_record_line_that_cannot_be_written_stops_recording)
{
    make_stamped();
    const std::string dir = m_dir.path("sub");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string path = record_to_file("sub/rec.csv");
    step_at(1000);
    ASSERT_EQ(run(true), 0);
    step_at(1500);
    // Removing both the file and its folder makes the next line impossible to write.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rmdir(dir.c_str()), 0);
    step_at(2000);
    EXPECT_FALSE(run_state().run);
    // Moving the position to memory does not restart a run that was stopped by a write failure.
    record(PLIB_RECORD_SET_POSITION, [](auto& p) { p.position = PLIB_RECORD_POSITION_MEMORY; });
    EXPECT_FALSE(run_state().run);  // sample storage stopped too
}

// With room for 5 samples, the store fills at the fifth step. Steps keep measuring and notifying,
// so there are 10 measure notes, but only one full note for that fill.
TEST_F(acq_engine_test, a_full_store_notifies_once_per_fill)
{
    make_stamped(5);
    run(true);
    for (int i = 0; i < 10; ++i) {
        step_at(1000 + 500u * static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(m_notes[PLIB_ACQ_NOTIFY_BUFF_FULL], 1);
    EXPECT_EQ(m_notes[PLIB_ACQ_NOTIFY_MEASURE], 10);
    EXPECT_FALSE(run_state().run);

    // Clearing empties the store and sets the run time back to 0, so a second fill notifies again.
    record(PLIB_RECORD_CLEAR, [](auto&) {});
    EXPECT_EQ(run_state().time, 0);
    run(true);
    for (int i = 0; i < 10; ++i) {
        step_at(9000 + 500u * static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(m_notes[PLIB_ACQ_NOTIFY_BUFF_FULL], 2);
    const std::string path = m_dir.path("full.csv");
    ASSERT_EQ(export_to(path), 0);
    EXPECT_EQ(data_lines(path).size(), 5u);
}

TEST_F(acq_engine_test, export_reports_a_file_it_could_not_write_and_leaves_no_trace)
{
    make_stamped();
    run(true);
    step_at(1000);
    // The export fails for an empty path and for a folder that does not exist.
    EXPECT_NE(export_to(""), 0);
    EXPECT_NE(export_to(m_dir.path("missing/dir/x.csv")), 0);
    // A directory in the way: nothing replaced, no temporary left behind.
    const std::string blocked = m_dir.path("blocked.csv");
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    EXPECT_NE(export_to(blocked), 0);
    const std::string ok = m_dir.path("ok.csv");
    EXPECT_EQ(export_to(ok), 0);
    const std::string listing = m_dir.path("listing");
    // The listing, produced by ls in sorted order, shows that the failed exports left no file
    // behind, only the folder made above.
    ASSERT_EQ(std::system(("ls -A '" + m_dir.path("") + "' > '" + listing + "'").c_str()), 0);
    EXPECT_EQ(test_read_all(listing), "blocked.csv\nlisting\nok.csv\n");
}

// Steps come every second from stamp 2000, so the samples span 0 to 5 s and the total time is 5.
TEST_F(acq_engine_test, slice_requests_through_the_engine)
{
    make_stamped();
    run(true);
    for (int i = 0; i < 6; ++i) {
        step_at(2000 + 1000u * static_cast<std::uint32_t>(i));
    }
    plib_sample_vector_t c1, c2;
    plib_latest_vector_msg_t req;
    req.vector_map = {{PLIB_CH_1, &c1}, {PLIB_CH_2, &c2}};
    req.type = PLIB_SERIES_POWER;
    req.start_time = 1;
    req.end_time = 3;
    ASSERT_EQ(m_acq->get_latest_vector(req), 0);
    EXPECT_EQ(c1, (plib_sample_vector_t{{0.0, 1.0}}));  // channel 1: current 0.5 * 0 = 0 W
    ASSERT_EQ(c2.size(), 1u);
    // The second channel's power is 11 V times 0.5 A, which is 5.5 W.
    EXPECT_DOUBLE_EQ(c2[0].first, 11 * 0.5);
    EXPECT_DOUBLE_EQ(req.total_time, 5.0);
    req.start_time = 7;
    req.end_time = 9;
    c1 = {{42, 42}};
    ASSERT_EQ(m_acq->get_latest_vector(req), 0);
    EXPECT_EQ(c1, (plib_sample_vector_t{{42, 42}}));  // beyond the data: untouched
    // A series type of 3 is rejected with a non-zero result.
    req.type = 3;
    EXPECT_NE(m_acq->get_latest_vector(req), 0);
}

// Four channels at 50 ms each take 200 ms per step. Over about 1 s, with triggers every tick, at
// most about five steps can end. Anything more would mean triggers queued up behind the slow
// steps.
TEST_F(acq_engine_test, the_timer_posts_steps_and_a_slow_instrument_builds_no_backlog)
{
    std::atomic<int> measured{0};
    acq_options_t o;
    o.measure = [&](plib_ch_t, plib_latest_data_t& d) {
        ++measured;
        std::this_thread::sleep_for(50ms);  // 4 channels: 200 ms per step
        d.time_ms = 1;
        return 0u;
    };
    m_acq = std::make_unique<acq_main_t>(m_drv.get(), o);
    EXPECT_GE(m_acq->timer_id(), 0);
    std::atomic<int> steps{0};
    m_acq->set_notify([&](plib_acq_notify_t k) { steps += k == PLIB_ACQ_NOTIFY_MEASURE; });
    // This interval is shorter than a step, so triggers come faster than steps can finish.
    record(PLIB_RECORD_SET_INTERVAL, [](auto& p) { p.interval_time = 0.01; });  // fires every tick
    m_acq->set_acq_state(1);
    std::this_thread::sleep_for(1000ms);
    m_acq->set_acq_state(0);
    const int at_stop = steps.load();
    EXPECT_GE(at_stop, 2);
    EXPECT_LE(at_stop, 6);
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(steps.load(), at_stop + 1);  // at most the step already running
    // The step running at the switch-off ended after its channel in flight.
    const int after = measured.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(measured.load(), after);
}

// The interval is 0 and the engine is destroyed once two steps have ended, while the timer is
// still firing. This is repeated five times.
TEST_F(acq_engine_test, an_engine_destroyed_while_its_timer_fires_leaves_nothing_behind)
{
    for (int round = 0; round < 5; ++round) {
        acq_options_t o;
        std::atomic<int> steps{0};
        o.measure = [&](plib_ch_t, plib_latest_data_t& d) {
            d.time_ms = 1;
            return 0u;
        };
        auto acq = std::make_unique<acq_main_t>(m_drv.get(), o);
        acq->set_notify([&](plib_acq_notify_t) { ++steps; });
        plib_record_parameter_set_msg_t p;
        p.type = PLIB_RECORD_SET_INTERVAL;
        p.interval_time = 0;  // every tick
        acq->set_record_parameter(p);
        acq->set_acq_state(1);
        while (steps.load() < 2) {
            std::this_thread::sleep_for(1ms);
        }
        acq.reset();
        const int after = steps.load();
        std::this_thread::sleep_for(30ms);
        // No notification arrives after destruction, so no step outlived the engine.
        EXPECT_EQ(steps.load(), after);
    }
}

// Samples at 0.0 and 0.5 are stored, the run stops, and then it restarts. The step at 2500 is
// stored at 1.5 s, measured from the first sample at 1000, so the time keeps running through the
// pause.
TEST_F(acq_engine_test, starting_again_continues_the_series)
{
    make_stamped();
    run(true);
    step_at(1000);
    step_at(1500);
    run(false);
    step_at(2000);  // not stored
    run(true);
    step_at(2500);
    const auto s = run_state();
    EXPECT_TRUE(s.run);
    EXPECT_DOUBLE_EQ(s.time, 1.5);
    const std::string path = m_dir.path("again.csv");
    ASSERT_EQ(export_to(path), 0);
    const auto lines = data_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 6), "1.500,");
}

// The statistics are taken without a record run, because make_stamped only turns acquisition on.
TEST_F(acq_engine_test, statistics_follow_the_steps_and_skip_pauses_and_failed_measurements)
{
    make_stamped();
    // Every 0.5 s for 2 s; channel 2 reads 11 V, 0.5 A.
    for (std::uint32_t t = 1000; t <= 3000; t += 500) {
        step_at(t);
    }
    std::map<plib_ch_t, plib_latest_data_t> latest;
    std::map<plib_ch_t, acq_stats_value_t> stats;
    m_acq->get_latest(latest, stats);
    ASSERT_EQ(stats.size(), 4u);
    EXPECT_EQ(latest[PLIB_CH_2].time_ms, 3001u);
    EXPECT_EQ(stats[PLIB_CH_2].samples, 5u);
    // The second channel's power is 5.5 W over 2 s, counting from the first step to the last.
    EXPECT_NEAR(stats[PLIB_CH_2].energy_wh, 5.5 * 2 / 3600, 1e-12);
    // The fourth channel carries 1.5 A.
    EXPECT_NEAR(stats[PLIB_CH_4].charge_ah, 1.5 * 2 / 3600, 1e-12);
    EXPECT_DOUBLE_EQ(stats[PLIB_CH_3].voltage.mean, 12);

    // Paused for 10 s (acquisition off, or a tab that stopped it): the
    // span is not integrated.
    m_acq->set_acq_state(0);
    step_at(8000);
    m_acq->set_acq_state(1);
    // Only the span from 13000 to 13500 is integrated, giving 2 + 0.5 = 2.5 s. Elapsed time counts
    // from 1000 to 13500, which is 12.5 s. The sample count is 5 + 2 = 7, because the step at 8000
    // and the failed step at 14000 add nothing.
    step_at(13000);
    step_at(13500);
    // A failed measurement holds no reading.
    m_fail = true;
    step_at(14000);
    m_fail = false;
    m_acq->get_statistics(stats);
    EXPECT_EQ(stats[PLIB_CH_2].samples, 7u);
    EXPECT_NEAR(stats[PLIB_CH_2].integrated_s, 2.5, 1e-9);
    EXPECT_NEAR(stats[PLIB_CH_2].elapsed_s, 12.5, 1e-9);
    EXPECT_NEAR(stats[PLIB_CH_2].energy_wh, 5.5 * 2.5 / 3600, 1e-12);

    m_acq->reset_statistics();
    m_acq->get_statistics(stats);
    for (const auto& [ch, s] : stats) {
        EXPECT_EQ(s.samples, 0u) << ch;
        EXPECT_EQ(s.energy_wh, 0) << ch;
    }
    // After the reset, the one new step gives the fourth channel its 13 V as the minimum.
    step_at(14500);
    m_acq->get_statistics(stats);
    EXPECT_EQ(stats[PLIB_CH_4].samples, 1u);
    EXPECT_EQ(stats[PLIB_CH_4].voltage.min, 13);
}
