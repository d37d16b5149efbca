// The configuration object on a recording session: Home settings and their
// forwarding, the Wave settings and their limits, the guards, acquisition
// following the connection, and configuration files through the live
// settings objects.
#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "support/test_files.h"
#include "visa/visa_test_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// One instrument binding as a bundle builds it, on a recording device.
class bench_t {
public:
    // Each bench registers its own test resource, made unique by the shared counter, so two
    // benches alive at once never share a device. The test device answers *IDN? with a model field
    // of KVR plus idn_model when one is given, which lets a test make the instrument report a
    // model other than the configured one.
    explicit bench_t(const std::string& model, const std::string& idn_model = "")
        : m_res("TEST0::DEV" + std::to_string(++s_id) + "_" + model + "::INSTR")
    {
        m_dev = visa_test::register_device(m_res);
        m_dev->on("*IDN?\n", "Maker,KVR" + (idn_model.empty() ? model : idn_model) + ",KVR5XAAA1234567,1.01.01.02\n");
        // Objects are built in dependency order: the driver takes the remote object, acquisition
        // takes the driver, and the configuration takes all three; m_remote is a member, so it
        // already exists here.
        m_drv = std::make_unique<drv_if_t>(&m_remote, model);
        acq_options_t opt;
        opt.timer = false;
        m_acq = std::make_unique<acq_main_t>(m_drv.get(), opt);
        m_cfg = std::make_unique<cfg_device_t>(m_acq.get(), m_drv.get(), &m_remote);
        m_cfg->set_model(model);
    }
    ~bench_t()
    {
        // An open session is closed first, then the objects are destroyed in reverse order of use,
        // and only then is the test device unregistered, so nothing still refers to it.
        if (m_cfg->is_session_open())
            m_cfg->connect_change(PLIB_SWITCH_OFF);
        m_cfg.reset();
        m_acq.reset();
        m_drv.reset();
        visa_test::unregister_device(m_res);
    }

    // Points the connection record at this bench's resource and switches on; the tests expect 0 on
    // success, 3 when already open, 2 when switching off a closed session and 4 when the
    // instrument reports another model.
    std::uint32_t connect()
    {
        remote_connect_record_t rec;
        rec.resource = m_res;
        m_cfg->set_connect_record(rec);
        return m_cfg->connect_change(PLIB_SWITCH_ON);
    }

    cfg_device_t& cfg() { return *m_cfg; }
    acq_main_t& acq() { return *m_acq; }
    drv_if_t& drv() { return *m_drv; }
    visa_test::recording_device_t& dev() { return *m_dev; }

private:
    // inline static, so the counter needs no definition outside the class; atomic, so benches
    // built on different threads still get distinct names.
    static inline std::atomic<int> s_id{0};
    std::string m_res;
    std::shared_ptr<visa_test::recording_device_t> m_dev;
    remote_main_t m_remote;
    std::unique_ptr<drv_if_t> m_drv;
    std::unique_ptr<acq_main_t> m_acq;
    std::unique_ptr<cfg_device_t> m_cfg;
};

} // namespace

TEST(cfg_home, initial_work_mode_follows_the_series)
{
    const struct {
        const char* model;
        plib_out_mode_t mode;
    } cases[] = {{"N605X", PLIB_OUT_MODE_M_INDEPEN}, {"N601X", PLIB_OUT_MODE_M_INDEPEN},
                 {"R710X", PLIB_OUT_MODE_MASTER},    {"J310X", PLIB_OUT_MODE_INDEPENDENT},
                 {"H210X", PLIB_OUT_MODE_INDEPENDENT}, {"M420X", PLIB_OUT_MODE_INDEPENDENT}};
    // Benches are built without connecting, so these are the values a fresh configuration holds
    // for each series: output off, CV priority, 2-wire sense and 0 V on channel 1.
    for (const auto& c : cases) {
        bench_t b(c.model);
        EXPECT_EQ(b.cfg().get_out_mode(), c.mode) << c.model;
        EXPECT_EQ(b.cfg().get_output_state(), PLIB_SWITCH_OFF);
        cfg_home_channel_t ch = b.cfg().home().get_channel(PLIB_CH_1);
        EXPECT_EQ(ch.priority, PLIB_PRIORITY_CV);
        EXPECT_EQ(ch.sense, PLIB_SENSE_2W);
        EXPECT_EQ(ch.voltage, 0);
    }
}

TEST(cfg_home, output_state_follows_the_channels)
{
    bench_t b("N604X");  // two channels
    ASSERT_EQ(b.connect(), 0u);
    // Writes made while connecting are dropped, so the check below sees only the write caused by
    // set_output.
    b.dev().clear_writes();
    EXPECT_FALSE(b.cfg().any_output_on());
    EXPECT_TRUE(b.cfg().set_output(PLIB_CH_1, PLIB_SWITCH_ON));
    EXPECT_FALSE(b.dev().writes().empty());
    EXPECT_TRUE(b.cfg().any_output_on());
    EXPECT_FALSE(b.cfg().all_output_on());
    // The overall output state is on only when every channel is on; one of two on still reads off.
    EXPECT_EQ(b.cfg().get_output_state(), PLIB_SWITCH_OFF);
    EXPECT_TRUE(b.cfg().set_output(PLIB_CH_2, PLIB_SWITCH_ON));
    EXPECT_TRUE(b.cfg().all_output_on());
    EXPECT_EQ(b.cfg().get_output_state(), PLIB_SWITCH_ON);
    EXPECT_TRUE(b.cfg().set_output(PLIB_CH_1, PLIB_SWITCH_OFF));
    EXPECT_EQ(b.cfg().get_output_state(), PLIB_SWITCH_OFF);

    EXPECT_TRUE(b.cfg().set_all_output(PLIB_SWITCH_ON));
    EXPECT_EQ(b.cfg().get_output(PLIB_CH_1), PLIB_SWITCH_ON);
    EXPECT_EQ(b.cfg().get_output(PLIB_CH_2), PLIB_SWITCH_ON);
    EXPECT_EQ(b.cfg().get_output_state(), PLIB_SWITCH_ON);

    // A failed transfer reports false, the value stays stored.
    b.dev().fail_writes(10);
    EXPECT_FALSE(b.cfg().set_output(PLIB_CH_2, PLIB_SWITCH_OFF));
    EXPECT_EQ(b.cfg().get_output(PLIB_CH_2), PLIB_SWITCH_OFF);
}

TEST(cfg_home, set_points_are_sent_only_when_asked)
{
    bench_t b("N605X");
    ASSERT_EQ(b.connect(), 0u);
    b.dev().clear_writes();
    // With the last argument false the value is only stored and nothing reaches the device; the
    // later call with true sends exactly one write that carries 30.125.
    EXPECT_TRUE(b.cfg().set_voltage(PLIB_CH_2, 12.5, false));
    EXPECT_TRUE(b.cfg().set_current(PLIB_CH_2, 1.25, false));
    EXPECT_TRUE(b.dev().writes().empty());
    EXPECT_EQ(b.cfg().get_voltage(PLIB_CH_2), 12.5);
    EXPECT_TRUE(b.cfg().set_voltage(PLIB_CH_2, 30.125, true));
    EXPECT_EQ(b.dev().writes().size(), 1u);
    EXPECT_NE(b.dev().writes()[0].find("30.125"), std::string::npos);
    // Not a number: refused, nothing stored or sent.
    EXPECT_FALSE(b.cfg().set_voltage(PLIB_CH_2, std::nan(""), true));
    EXPECT_FALSE(b.cfg().set_current(PLIB_CH_2, INFINITY, true));
    EXPECT_EQ(b.cfg().get_voltage(PLIB_CH_2), 30.125);
    EXPECT_EQ(b.cfg().get_current(PLIB_CH_2), 1.25);
    EXPECT_EQ(b.dev().writes().size(), 1u);

    // Priority, output enable, list enable and output mode are stored and read back unchanged.
    EXPECT_TRUE(b.cfg().set_priority(PLIB_CH_1, PLIB_PRIORITY_CC));
    EXPECT_EQ(b.cfg().get_priority(PLIB_CH_1), PLIB_PRIORITY_CC);
    EXPECT_TRUE(b.cfg().set_output_enable(PLIB_CH_3, 1));
    EXPECT_EQ(b.cfg().get_output_enable(PLIB_CH_3), 1u);
    EXPECT_TRUE(b.cfg().set_list_enable(PLIB_CH_3, 1));
    EXPECT_EQ(b.cfg().get_list_enable(PLIB_CH_3), 1u);
    EXPECT_TRUE(b.cfg().set_out_mode(PLIB_OUT_MODE_M_SERIES));
    EXPECT_EQ(b.cfg().get_out_mode(), PLIB_OUT_MODE_M_SERIES);
}

TEST(cfg_home, no_channels_means_none_on_and_all_on)
{
    // A model name with no channels: any_output_on finds none, and all_output_on is true because
    // no channel is off.
    bench_t b("commander");
    EXPECT_FALSE(b.cfg().any_output_on());
    EXPECT_TRUE(b.cfg().all_output_on());
}

TEST(cfg_home, guards_apply_only_while_connected)
{
    bench_t b("N605X");
    // Not connected: nothing is refused.
    b.cfg().home().set_record([] {
        cfg_home_record_t r;
        r.channels[PLIB_CH_2].onoff = PLIB_SWITCH_ON;
        return r;
    }());
    EXPECT_EQ(b.cfg().check_output_guard(), "");
    EXPECT_EQ(b.cfg().check_work_mode_guard(), "");

    ASSERT_EQ(b.connect(), 0u);
    // After connecting, CH2, still on from the record, trips the output guard.
    EXPECT_EQ(b.cfg().check_output_guard(), "Please turn off output first!");
    // The Home page switches every channel off when the instrument connects.
    for (plib_ch_t ch : b.drv().get_channels())
        b.cfg().set_output(ch, PLIB_SWITCH_OFF);
    EXPECT_FALSE(b.cfg().any_output_on());
    EXPECT_EQ(b.cfg().check_output_guard(), "");
    EXPECT_EQ(b.cfg().check_list_guard(), "");

    b.cfg().set_output(PLIB_CH_2, PLIB_SWITCH_ON);
    EXPECT_EQ(b.cfg().check_output_guard(), "Please turn off output first!");
    EXPECT_EQ(b.cfg().check_work_mode_guard(), "Please turn off output first!");
    // An output that is on blocks the output and work-mode guards but not the list guard.
    EXPECT_EQ(b.cfg().check_list_guard(), "");
    b.cfg().set_output(PLIB_CH_2, PLIB_SWITCH_OFF);

    // A list running on the instrument.
    b.dev().on("LIST:STATE? CH1\n", "OFF\n");
    std::vector<cfg_list_step_t> steps(2);
    b.cfg().run_stop_list(PLIB_CH_1, steps);
    EXPECT_TRUE(b.cfg().is_list_running());
    // While a list runs, the output guard passes but the list and work-mode guards return the
    // stop-list message.
    EXPECT_EQ(b.cfg().check_output_guard(), "");
    EXPECT_EQ(b.cfg().check_list_guard(), "Please stop list running first!");
    EXPECT_EQ(b.cfg().check_work_mode_guard(), "Please stop list running first!");
    b.cfg().run_stop_list(PLIB_CH_1, steps);
    EXPECT_EQ(b.cfg().check_work_mode_guard(), "");
}

TEST(cfg_device, acquisition_follows_the_connection)
{
    bench_t b("N605X");
    EXPECT_EQ(b.acq().get_acq_state(), 0u);
    ASSERT_EQ(b.connect(), 0u);
    EXPECT_EQ(b.acq().get_acq_state(), 1u);
    // The model is read from the *IDN? reply, hence the KVR prefix the bench puts before N605X.
    EXPECT_EQ(b.cfg().get_device_model(), "KVRN605X");
    // Switching on again and switching off a second time leave the acquisition state alone; only
    // the real transitions start and stop it.
    EXPECT_EQ(b.cfg().connect_change(PLIB_SWITCH_ON), 3u);  // already open
    EXPECT_EQ(b.acq().get_acq_state(), 1u);
    EXPECT_EQ(b.cfg().connect_change(PLIB_SWITCH_OFF), 0u);
    EXPECT_EQ(b.acq().get_acq_state(), 0u);
    EXPECT_EQ(b.cfg().connect_change(PLIB_SWITCH_OFF), 2u);
    EXPECT_EQ(b.acq().get_acq_state(), 0u);

    // Another model answers: refused, the session stays open but nothing
    // is polled.
    bench_t other("N605X", "N604X");
    // This bench is configured as N605X, but its instrument reports N604X.
    EXPECT_EQ(other.connect(), 4u);
    EXPECT_TRUE(other.cfg().is_session_open());
    EXPECT_EQ(other.acq().get_acq_state(), 0u);
}

TEST(cfg_wave, defaults_and_limits)
{
    bench_t b("N605X");
    cfg_data_wave_t& w = b.cfg().wave();
    EXPECT_EQ(w.get_position(), 0u);
    EXPECT_EQ(w.get_file_path(), "");
    EXPECT_FALSE(w.get_auto_stop_enable());
    EXPECT_EQ(w.get_auto_stop_mode(), 0u);
    EXPECT_EQ(w.get_auto_stop_time(), 300u);
    EXPECT_EQ(w.get_auto_stop_points(), 10000u);
    EXPECT_EQ(w.get_interval(), 0.5);
    EXPECT_EQ(w.get_volt_div(), 5.0);
    EXPECT_EQ(w.get_curr_div(), 1.0);
    EXPECT_EQ(w.get_time_div(), 20.0);
    EXPECT_EQ(w.get_volt_color(0), 0xFF00FF00u);
    EXPECT_EQ(w.get_curr_color(3), 0xFF0040FFu);
    EXPECT_TRUE(w.get_volt_visable(3));

    // Cases run in order on one wave object, so each starts from the value the previous case left.
    // Auto-stop time keeps whole seconds within 10 to 360000 (3725.9 gives 3725, 5 gives 10);
    // points stay within 50 to 720000; the interval has a floor of 0.5, and NaN leaves 0.5; volt
    // division is held at or above 0.10000000149011612, the float nearest 0.1 widened to double;
    // current division is at most 50 and time division at least 5.
    const struct {
        const char* what;
        std::function<void(double)> set;
        std::function<double()> get;
        double in, out;
    } cases[] = {
        {"duration 1 h 0 min 5 s", [&](double v) { w.set_auto_stop_time(v); }, [&] { return double(w.get_auto_stop_time()); }, 3605, 3605},
        {"duration 5 s", [&](double v) { w.set_auto_stop_time(v); }, [&] { return double(w.get_auto_stop_time()); }, 5, 10},
        {"duration fraction", [&](double v) { w.set_auto_stop_time(v); }, [&] { return double(w.get_auto_stop_time()); }, 3725.9, 3725},
        {"duration too long", [&](double v) { w.set_auto_stop_time(v); }, [&] { return double(w.get_auto_stop_time()); }, 1e9, 360000},
        {"points 20", [&](double v) { w.set_auto_stop_points(v); }, [&] { return double(w.get_auto_stop_points()); }, 20, 50},
        {"points huge", [&](double v) { w.set_auto_stop_points(v); }, [&] { return double(w.get_auto_stop_points()); }, 1e12, 720000},
        {"interval 0.2", [&](double v) { w.set_interval(v); }, [&] { return w.get_interval(); }, 0.2, 0.5},
        {"interval NaN", [&](double v) { w.set_interval(v); }, [&] { return w.get_interval(); }, std::nan(""), 0.5},
        {"interval 1.5", [&](double v) { w.set_interval(v); }, [&] { return w.get_interval(); }, 1.5, 1.5},
        {"volt div small", [&](double v) { w.set_volt_div(v); }, [&] { return w.get_volt_div(); }, 0.01, 0.10000000149011612},
        {"curr div large", [&](double v) { w.set_curr_div(v); }, [&] { return w.get_curr_div(); }, 60, 50},
        {"time div", [&](double v) { w.set_time_div(v); }, [&] { return w.get_time_div(); }, 1, 5},
    };
    for (const auto& c : cases) {
        c.set(c.in);
        EXPECT_EQ(c.get(), c.out) << c.what;
    }
    w.set_volt_color(7, 0x123);  // no such slot: ignored
    EXPECT_EQ(w.get_volt_color(7), 0u);
    // A negative index is out of range too and reads as not visible.
    EXPECT_FALSE(w.get_curr_visable(-1));

    w.set_position(1);
    w.set_file_path("/tmp/x.csv");
    // reset brings back the default position, file path and interval.
    w.reset();
    EXPECT_EQ(w.get_position(), 0u);
    EXPECT_EQ(w.get_file_path(), "");
    EXPECT_EQ(w.get_interval(), 0.5);
}

TEST(cfg_wave, engine_parameters_travel_through_messages)
{
    bench_t b("N605X");
    cfg_data_wave_t& w = b.cfg().wave();
    // The wave settings forward the acquisition state to the acquisition object, which reports it
    // back.
    w.set_acq_state(1);
    EXPECT_EQ(w.get_acq_state(), 1u);
    EXPECT_EQ(b.acq().get_acq_state(), 1u);
    w.set_acq_state(0);
    // Product info is kept as four strings, with the model second.
    w.set_product_info("Maker", "KVRN605X", "SN1", "1.0");
    EXPECT_EQ(w.get_product_info()[1], "KVRN605X");
    b.cfg().send_record_identity();
    EXPECT_EQ(w.get_software_version(), "V1.0.2");
    // Export of an empty store to a folder that does not exist: reported.
    EXPECT_FALSE(w.export_file("/no/such/folder/x.csv"));
    // The same export into an existing scratch folder succeeds, and the file holds the first
    // channel's voltage and current column names even though no samples were taken.
    test_tmp_dir_t dir("cfg_device");
    EXPECT_TRUE(w.export_file(dir.path("x.csv")));
    EXPECT_NE(test_read_all(dir.path("x.csv")).find("Time,CH1 VOLT,CH1 CURR"), std::string::npos);
}

TEST(cfg_wave, snapshot_restore_clamps_the_divisions)
{
    bench_t b("N605X");
    cfg_wave_settings_t s;
    s.volt_div = 1000;
    s.curr_div = 0;
    s.time_div = 42.5;
    s.interval_time = 0.01;
    s.auto_stop_time = 3;
    s.auto_stop_points = 999999;
    s.volt_color[1] = 0x42;
    s.curr_visable[2] = false;
    s.position = 1;
    s.file_path = "rec.csv";
    // restore applies the same limits as the setters: 1000 and 0 become the division bounds 100
    // and 0.10000000149011612, 0.01 s becomes 0.5, 3 s becomes 10 and 999999 points become 720000,
    // while colors, visibility, position and path are kept as given.
    b.cfg().wave().restore(s);
    const cfg_wave_settings_t r = b.cfg().wave().snapshot();
    EXPECT_EQ(r.volt_div, 100);
    EXPECT_EQ(r.curr_div, 0.10000000149011612);
    EXPECT_EQ(r.time_div, 42.5);
    EXPECT_EQ(r.interval_time, 0.5);
    EXPECT_EQ(r.auto_stop_time, 10u);
    EXPECT_EQ(r.auto_stop_points, 720000u);
    EXPECT_EQ(r.volt_color[1], 0x42u);
    EXPECT_FALSE(r.curr_visable[2]);
    EXPECT_EQ(r.position, 1u);
    EXPECT_EQ(r.file_path, "rec.csv");
}

// A model of each series: everything set through the settings objects,
// saved, recalled into a fresh binding, and every number back exactly.
class cfg_round_trip_t : public ::testing::TestWithParam<const char*> {};

TEST_P(cfg_round_trip_t, saved_settings_come_back_exactly)
{
    const std::string model = GetParam();
    test_tmp_dir_t dir("cfg_device");
    const std::string path = dir.path("setup.power");

    bench_t a(model);
    cfg_device_t& c = a.cfg();
    const std::vector<plib_ch_t> chs = a.drv().get_channels();
    for (plib_ch_t ch : chs) {
        // 0.125 is exact in binary, while thirds and 0.1 + 0.2 * ch are not, so exact comparisons
        // after recall show that the saved text keeps every bit.
        c.set_voltage(ch, 0.125 + ch / 3.0, false);  // binary fractions and thirds
        c.set_current(ch, 0.1 + 0.2 * ch, false);
        c.set_output(ch, ch == PLIB_CH_1 ? PLIB_SWITCH_ON : PLIB_SWITCH_OFF);
        // Optional features are set only where the driver says the channel has them, so each
        // series exercises just its own set.
        if (a.drv().has_sense(ch))
            c.set_sense(ch, PLIB_SENSE_4W);
        if (a.drv().has_priority(ch))
            c.set_priority(ch, PLIB_PRIORITY_CC);
        if (a.drv().has_output_enable(ch))
            c.set_output_enable(ch, 1);
        if (a.drv().has_list_enable(ch))
            c.set_list_enable(ch, 1);
        if (a.drv().has_list_coupling(ch))
            c.set_list_coupling(ch, 1);
        std::vector<cfg_list_step_t> steps(2);
        for (int i = 0; i < 2; ++i) {
            steps[i].step = i + 1;
            steps[i].voltage = 1.2345678 * (i + 1);
            steps[i].current = 0.1 * (i + 1);
            steps[i].time = 123456.0 + i;
            // Slope fields are filled only on models with list slopes; elsewhere they keep the
            // step's defaults and are still compared.
            if (a.drv().has_list_slope()) {
                steps[i].delay = 0.0625;
                steps[i].mode = PLIB_RESPONSE_MODE_SLOPE;
                steps[i].rise_slope = 1.0 / 3.0;
                steps[i].fall_slope = 0.01;
            }
        }
        c.set_list(ch, steps);
        c.set_steps(ch, 2);
        // CH1 differs from the other channels in cycles and onpc, so a mix-up between channels
        // would show.
        c.set_cycles(ch, ch == PLIB_CH_1 ? 0 : 7);
        c.set_onpc(ch, ch != PLIB_CH_1);
        c.wave().set_volt_color(ch, 0x00ABCDEF);
        c.wave().set_curr_visable(ch, false);
    }
    if (a.drv().has_out_mode())
        c.set_out_mode(PLIB_OUT_MODE_SERIES);
    // 0.0625 lies below the volt-division floor and is stored clamped, which is why the check
    // below compares against the source snapshot rather than 0.0625.
    c.wave().set_volt_div(0.0625);
    c.wave().set_time_div(33.3333);
    c.wave().set_interval(0.75);
    c.wave().set_position(1);
    c.wave().set_file_path("/tmp/rec.csv");
    c.wave().set_auto_stop_enable(true);
    c.wave().set_auto_stop_mode(1);
    c.wave().set_auto_stop_time(3725);
    c.wave().set_auto_stop_points(12345);

    // The file is created first and then the settings are saved into it; reading it back must give
    // exactly one instrument node tagged with this model.
    ASSERT_TRUE(cfg_file_t::create(path));
    ASSERT_TRUE(c.save(path));

    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(path, doc));
    const auto nodes = cfg_file_instruments(doc);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(cfg_file_product_type(nodes[0]), model);

    // A second bench of the same model, never connected, receives the settings, so every value
    // compared below comes from the file alone.
    bench_t b(model);
    cfg_device_t& d = b.cfg();
    ASSERT_TRUE(d.recall(nodes[0]));
    EXPECT_EQ(d.get_output_state(), c.get_output_state());
    EXPECT_EQ(d.get_out_mode(), c.get_out_mode());
    for (plib_ch_t ch : chs) {
        SCOPED_TRACE(plib_ch_to_text(ch));
        EXPECT_EQ(d.get_voltage(ch), c.get_voltage(ch));
        EXPECT_EQ(d.get_current(ch), c.get_current(ch));
        EXPECT_EQ(d.get_output(ch), c.get_output(ch));
        EXPECT_EQ(d.get_sense(ch), c.get_sense(ch));
        EXPECT_EQ(d.get_priority(ch), c.get_priority(ch));
        EXPECT_EQ(d.get_output_enable(ch), c.get_output_enable(ch));
        EXPECT_EQ(d.get_list_enable(ch), c.get_list_enable(ch));
        EXPECT_EQ(d.get_list_coupling(ch), c.get_list_coupling(ch));
        std::vector<cfg_list_step_t> x, y;
        c.get_list(ch, x);
        d.get_list(ch, y);
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].step, y[i].step);
            EXPECT_EQ(x[i].voltage, y[i].voltage);
            EXPECT_EQ(x[i].current, y[i].current);
            EXPECT_EQ(x[i].time, y[i].time);
            EXPECT_EQ(x[i].delay, y[i].delay);
            EXPECT_EQ(x[i].mode, y[i].mode);
            EXPECT_EQ(x[i].rise_slope, y[i].rise_slope);
            EXPECT_EQ(x[i].fall_slope, y[i].fall_slope);
        }
        EXPECT_EQ(d.get_steps(ch), c.get_steps(ch));
        EXPECT_EQ(d.get_cycles(ch), c.get_cycles(ch));
        EXPECT_EQ(d.get_onpc(ch), c.get_onpc(ch));
        // Colors and current visibility set per channel are checked against the literal values,
        // and voltage visibility must keep its default of true.
        EXPECT_EQ(d.wave().get_volt_color(ch), 0x00ABCDEFu);
        EXPECT_FALSE(d.wave().get_curr_visable(ch));
        EXPECT_TRUE(d.wave().get_volt_visable(ch));
    }
    const cfg_wave_settings_t ws = c.wave().snapshot(), wr = d.wave().snapshot();
    EXPECT_EQ(wr.volt_div, ws.volt_div);
    EXPECT_EQ(wr.curr_div, ws.curr_div);
    // 33.3333 is within the time-division limits, so it must come back unchanged.
    EXPECT_EQ(wr.time_div, 33.3333);
    EXPECT_EQ(wr.interval_time, 0.75);
    EXPECT_EQ(wr.position, 1u);
    EXPECT_EQ(wr.file_path, "/tmp/rec.csv");
    EXPECT_TRUE(wr.auto_stop_enable);
    EXPECT_EQ(wr.auto_stop_mode, 1u);
    EXPECT_EQ(wr.auto_stop_time, 3725u);
    EXPECT_EQ(wr.auto_stop_points, 12345u);
}

// One model per series; the name generator uses the model text as the test name suffix.
INSTANTIATE_TEST_SUITE_P(series, cfg_round_trip_t,
                         ::testing::Values("H210X", "J310X", "M420X", "N605X", "R710X"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST(cfg_recall, set_points_beyond_the_model_are_clamped)
{
    bench_t b("H210X");  // 0 to 16 V, 0 to 8 A
    pugi::xml_document doc;
    // The file sets CH1 far above and below the model range and names a CH2: the values are
    // clamped to 16 V and 0 A, and no CH2 entry is taken into the Home record.
    doc.load_string("<cfg_data><product_type>H210X</product_type><home><channel name=\"CH1\">"
                    "<voltage>1e300</voltage><current>-5</current></channel>"
                    "<channel name=\"CH2\"><voltage>3</voltage></channel></home></cfg_data>");
    ASSERT_TRUE(b.cfg().recall(doc.child("cfg_data")));
    EXPECT_EQ(b.cfg().get_voltage(PLIB_CH_1), 16);
    EXPECT_EQ(b.cfg().get_current(PLIB_CH_1), 0);
    EXPECT_EQ(b.cfg().home().get_record().channels.count(PLIB_CH_2), 0u);
}
