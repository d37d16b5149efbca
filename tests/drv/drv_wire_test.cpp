// Exact wire text of every operation of every series, the replies each one
// parses, and what it does with replies that carry no usable value.

#include <cmath>

#include "drv_wire_fixture.h"
#include "support/test_list_step.h"

namespace {

using cases_t = std::vector<drv_wire_case_t>;

// Seed written into an output before a driver call. No reply scripted in these tables parses to
// -123. An output that still holds it afterwards therefore shows the driver never wrote it, which
// is what the rows that expect an error or no traffic check.
constexpr double k_untouched = -123.0;

// Measured values land only when both queries succeed.
std::function<std::uint32_t(drv_if_t&)> measure_expect(plib_ch_t ch, double v, double i, double p)
{
    // Captures ch and the three expected values by copy. The returned callable therefore stays
    // valid after measure_expect returns and can sit in a case table that is built when the suites
    // are registered.
    return [=](drv_if_t& d) {
        // All three outputs start at the sentinel so that failing rows can also check that power
        // was left alone, even though power is computed rather than read from a reply.
        double mv = k_untouched, mi = k_untouched, mp = k_untouched;
        std::uint32_t st = d.measure(ch, mv, mi, mp);
        // Voltage and current come straight from parsed replies, so they are compared exactly.
        // Power is their product (5.0 × 0.5 = 2.5, 10 × 2 = 20, 12 × 1.5 = 18), so it gets the
        // tolerant floating-point comparison.
        EXPECT_EQ(mv, v);
        EXPECT_EQ(mi, i);
        EXPECT_DOUBLE_EQ(mp, p);
        // The driver's status goes back unchanged so the fixture can compare it with the row's
        // expected status.
        return st;
    };
}

// Wraps set_list_step for rows that pass a step record built by test_list_step. The record s is
// copied into the callable, so each row keeps its own step.
std::function<std::uint32_t(drv_if_t&)> step_op(plib_ch_t ch, cfg_list_step_t s)
{
    return [=](drv_if_t& d) { return d.set_list_step(ch, s); };
}

// Holds no state of its own. Each case row is the test parameter, and all setup and checking live
// in drv_wire_fixture_t.
class drv_wire_t : public ::testing::TestWithParam<drv_wire_case_t> {};

TEST_P(drv_wire_t, sends_exact_text_and_parses_reply)
{
    // The fixture is built from the row's model string, so one case shape drives every series'
    // driver, including the pseudo models.
    drv_wire_fixture_t f(GetParam().model);
    // The whole row goes to the fixture, so the scripted replies, the operation, the expected
    // write texts and the expected status are all handled in one place.
    f.run(GetParam());
}

// Model string for the H series, which has one channel: set_all_output writes only the CH1 text.
// It has five timer steps. set_list_step accepts 1 to 5. set_list_steps(n) writes zeros to steps 5
// down to n+1, so 4 clears step 5, 0 clears all five in descending order, and 5 sends nothing.
const char* const H = "H210X";
// Status query shared by the H and J series. Output, sense and timer state all come from this one
// reply, so each of those getters sends exactly this text. set_list_run_state(ch, 0) sends it
// first: "40" resumes by switching the output on, "00" starts the timer, and a missing reply ends
// with an error after the query.
const char* const S = "SYSTEM:STATUS?\n";

// In DRV_GET rows the second value seeds v and the third is what v must hold afterwards. Rows that
// expect an error give the same value twice, so the getter must leave v as it was when parsing
// fails.
cases_t h000x_cases()
{
    // The H status reply is read as hexadecimal, so "0x40" is accepted. "20" gives output off and
    // 4-wire sense, "10" gives output on and 2-wire, "0x40" a running timer and "30" a stopped
    // one. "ZZ", "", "-10" and no reply are errors. Numbers go out with six significant digits, so
    // 0.00001 becomes "1e-05". A NaN setpoint is refused with nothing sent. get_out_mode reports
    // independent without any traffic.
    return {
        {"set_output_on", H, {}, DRV_DO(set_output(PLIB_CH_1, PLIB_SWITCH_ON)), {"OUTPUT CH1,ON\n"}, 0},
        {"set_output_off", H, {}, DRV_DO(set_output(PLIB_CH_1, PLIB_SWITCH_OFF)), {"OUTPUT CH1,OFF\n"}, 0},
        {"set_all_output", H, {}, DRV_DO(set_all_output(PLIB_SWITCH_ON)), {"OUTPUT CH1,ON\n"}, 0},
        {"set_all_output_fails", H, {}, DRV_DO(set_all_output(PLIB_SWITCH_ON)), {}, 1, 1},
        {"set_output_write_fails", H, {}, DRV_DO(set_output(PLIB_CH_1, PLIB_SWITCH_ON)), {}, static_cast<std::uint32_t>(VI_ERROR_TMO), 1},
        {"status_20_output_off", H, {{S, "20\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_output(PLIB_CH_1, v)), {S}, 0},
        {"status_20_sense_4w", H, {{S, "20\n"}}, DRV_GET(plib_sense_t, PLIB_SENSE_2W, PLIB_SENSE_4W, get_sense(PLIB_CH_1, v)), {S}, 0},
        {"status_10_output_on", H, {{S, "10\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {S}, 0},
        {"status_10_sense_2w", H, {{S, "10\n"}}, DRV_GET(plib_sense_t, PLIB_SENSE_4W, PLIB_SENSE_2W, get_sense(PLIB_CH_1, v)), {S}, 0},
        {"status_0x40_timer_runs", H, {{S, "0x40\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_list_state(PLIB_CH_1, v)), {S}, 0},
        {"status_30_timer_stopped", H, {{S, "30\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_list_state(PLIB_CH_1, v)), {S}, 0},
        {"status_not_hex", H, {{S, "ZZ\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {S}, 1},
        {"status_empty", H, {{S, ""}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {S}, 1},
        {"status_negative", H, {{S, "-10\n"}}, DRV_GET(plib_sense_t, PLIB_SENSE_2W, PLIB_SENSE_2W, get_sense(PLIB_CH_1, v)), {S}, 1},
        {"status_no_reply", H, {}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_list_state(PLIB_CH_1, v)), {S}, 1},
        {"set_voltage", H, {}, DRV_DO(set_voltage(PLIB_CH_1, 12.5)), {"VOLTAGE 12.5\n"}, 0},
        {"set_voltage_nan_refused", H, {}, DRV_DO(set_voltage(PLIB_CH_1, std::nan(""))), {}, 1},
        {"set_current_small", H, {}, DRV_DO(set_current(PLIB_CH_1, 0.00001)), {"CURRENT 1e-05\n"}, 0},
        {"get_voltage", H, {{"VOLTAGE?\n", "12.500\n"}}, DRV_GET(double, k_untouched, 12.5, get_voltage(PLIB_CH_1, v)), {"VOLTAGE?\n"}, 0},
        {"get_voltage_not_number", H, {{"VOLTAGE?\n", "ERR\n"}}, DRV_GET(double, k_untouched, k_untouched, get_voltage(PLIB_CH_1, v)), {"VOLTAGE?\n"}, 1},
        {"get_current", H, {{"CURRENT?\n", " 0.25\n"}}, DRV_GET(double, k_untouched, 0.25, get_current(PLIB_CH_1, v)), {"CURRENT?\n"}, 0},
        {"measure", H, {{"MEASURE:VOLTAGE?\n", "5.0\n"}, {"MEASURE:CURRENT?\n", "0.5\n"}}, measure_expect(PLIB_CH_1, 5.0, 0.5, 2.5), {"MEASURE:VOLTAGE?\n", "MEASURE:CURRENT?\n"}, 0},
        {"measure_voltage_fails", H, {{"MEASURE:CURRENT?\n", "0.5\n"}}, measure_expect(PLIB_CH_1, k_untouched, k_untouched, k_untouched), {"MEASURE:VOLTAGE?\n"}, 1},
        {"measure_current_garbage", H, {{"MEASURE:VOLTAGE?\n", "5\n"}, {"MEASURE:CURRENT?\n", "\n"}}, measure_expect(PLIB_CH_1, k_untouched, k_untouched, k_untouched), {"MEASURE:VOLTAGE?\n", "MEASURE:CURRENT?\n"}, 1},
        {"set_out_mode_unsupported", H, {}, DRV_DO(set_out_mode(PLIB_OUT_MODE_SERIES)), {}, 1},
        {"get_out_mode_fixed", H, {}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_INDEPENDENT, get_out_mode(v)), {}, 0},
        {"set_sense_4w", H, {}, DRV_DO(set_sense(PLIB_CH_1, PLIB_SENSE_4W)), {"MODE:SET 4W\n"}, 0},
        {"set_sense_2w", H, {}, DRV_DO(set_sense(PLIB_CH_1, PLIB_SENSE_2W)), {"MODE:SET 2W\n"}, 0},
        {"set_priority_unsupported", H, {}, DRV_DO(set_priority(PLIB_CH_1, PLIB_PRIORITY_CV)), {}, 1},
        {"get_priority_unsupported", H, {}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CV, PLIB_PRIORITY_CV, get_priority(PLIB_CH_1, v)), {}, 1},
        {"set_output_enable_unsupported", H, {}, DRV_DO(set_output_enable(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_enable_unsupported", H, {}, DRV_DO(set_list_enable(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_coupling_unsupported", H, {}, DRV_DO(set_list_coupling(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_cycles_unsupported", H, {}, DRV_DO(set_list_cycles(PLIB_CH_1, 3)), {}, 1},
        {"set_list_state", H, {}, DRV_DO(set_list_state(PLIB_CH_1, PLIB_SWITCH_ON)), {"TIMER CH1,ON\n"}, 0},
        {"set_list_step_5", H, {}, step_op(PLIB_CH_1, test_list_step(5, 1.5, 0.2, 10)), {"TIMER:SET CH1,5,1.5,0.2,10\n"}, 0},
        {"set_list_step_6_refused", H, {}, step_op(PLIB_CH_1, test_list_step(6, 1.5, 0.2, 10)), {}, 1},
        {"set_list_step_0_refused", H, {}, step_op(PLIB_CH_1, test_list_step(0, 1.5, 0.2, 10)), {}, 1},
        {"set_list_steps_4_clears_5", H, {}, DRV_DO(set_list_steps(PLIB_CH_1, 4)), {"TIMER:SET CH1,5,0,0,0\n"}, 0},
        {"set_list_steps_0_clears_all", H, {}, DRV_DO(set_list_steps(PLIB_CH_1, 0)),
         {"TIMER:SET CH1,5,0,0,0\n", "TIMER:SET CH1,4,0,0,0\n", "TIMER:SET CH1,3,0,0,0\n", "TIMER:SET CH1,2,0,0,0\n", "TIMER:SET CH1,1,0,0,0\n"}, 0},
        {"set_list_steps_5_nothing", H, {}, DRV_DO(set_list_steps(PLIB_CH_1, 5)), {}, 0},
        {"set_list_steps_first_fails", H, {}, DRV_DO(set_list_steps(PLIB_CH_1, 2)), {}, static_cast<std::uint32_t>(VI_ERROR_TMO), 1},
        {"run_resumes_running_timer", H, {{S, "40\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {S, "OUTPUT CH1,ON\n"}, 0},
        {"run_starts_stopped_timer", H, {{S, "00\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {S, "TIMER CH1,ON\n"}, 0},
        {"run_status_fails", H, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {S}, 1},
        {"pause", H, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 1)), {"OUTPUT CH1,OFF\n"}, 0},
        {"stop", H, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 2)), {"TIMER CH1,OFF\n"}, 0},
        {"run_state_3_refused", H, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 3)), {}, 1},
    };
}

// J310X has two channels. Setpoints carry a channel prefix (CH2:VOLTAGE) and measurements a
// trailing channel argument. set_out_mode sends a number: series is 1 and parallel is 2.
// set_all_output writes CH1 and then CH2, and the stops_at_failure row expects no text and status
// 1.
const char* const J = "J310X";
// J310C uses the same output and measurement text as J310X but refuses every timer operation
// without sending anything. That includes get_list_state, even when a status reply is scripted,
// and its v stays at the seed.
const char* const JC = "J310C";

cases_t j000x_cases()
{
    // J status decoding as the rows expect it. "30" means both channels on and independent mode,
    // "20" means CH1 off, "0C" series, "08" parallel and "04" independent. "80" means the CH2
    // timer runs while CH1's is stopped. "xyz" is an error. set_list_steps(CH2, 3) clears steps 5
    // and 4, and 9 sends nothing. A run with "80" resumes CH2 and with "40" starts it.
    return {
        {"set_output_ch2", J, {}, DRV_DO(set_output(PLIB_CH_2, PLIB_SWITCH_ON)), {"OUTPUT CH2,ON\n"}, 0},
        {"set_all_output", J, {}, DRV_DO(set_all_output(PLIB_SWITCH_OFF)), {"OUTPUT CH1,OFF\n", "OUTPUT CH2,OFF\n"}, 0},
        {"set_all_output_stops_at_failure", J, {}, DRV_DO(set_all_output(PLIB_SWITCH_ON)), {}, 1, 1},
        {"status_30_ch1_on", J, {{S, "30\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {S}, 0},
        {"status_30_ch2_on", J, {{S, "30\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_output(PLIB_CH_2, v)), {S}, 0},
        {"status_30_independent", J, {{S, "30\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_INDEPENDENT, get_out_mode(v)), {S}, 0},
        {"status_20_ch1_off", J, {{S, "20\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_output(PLIB_CH_1, v)), {S}, 0},
        {"status_0C_series", J, {{S, "0C\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_SERIES, get_out_mode(v)), {S}, 0},
        {"status_08_parallel", J, {{S, "08\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_PARALLEL, get_out_mode(v)), {S}, 0},
        {"status_04_independent", J, {{S, "04\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_INDEPENDENT, get_out_mode(v)), {S}, 0},
        {"status_garbage_mode", J, {{S, "xyz\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_MASTER, get_out_mode(v)), {S}, 1},
        {"set_voltage_ch2", J, {}, DRV_DO(set_voltage(PLIB_CH_2, 12.5)), {"CH2:VOLTAGE 12.5\n"}, 0},
        {"set_current_ch1", J, {}, DRV_DO(set_current(PLIB_CH_1, 0.0001)), {"CH1:CURRENT 0.0001\n"}, 0},
        {"set_current_tiny", J, {}, DRV_DO(set_current(PLIB_CH_1, 0.00001)), {"CH1:CURRENT 1e-05\n"}, 0},
        {"get_voltage_ch1", J, {{"CH1:VOLTAGE?\n", "30.00\n"}}, DRV_GET(double, k_untouched, 30.0, get_voltage(PLIB_CH_1, v)), {"CH1:VOLTAGE?\n"}, 0},
        {"get_current_ch2", J, {{"CH2:CURRENT?\n", "1.5\n"}}, DRV_GET(double, k_untouched, 1.5, get_current(PLIB_CH_2, v)), {"CH2:CURRENT?\n"}, 0},
        {"measure_ch2", J, {{"MEASURE:VOLTAGE? CH2\n", "4\n"}, {"MEASURE:CURRENT? CH2\n", "0.25\n"}}, measure_expect(PLIB_CH_2, 4.0, 0.25, 1.0), {"MEASURE:VOLTAGE? CH2\n", "MEASURE:CURRENT? CH2\n"}, 0},
        {"measure_j310c", JC, {{"MEASURE:VOLTAGE? CH1\n", "4\n"}, {"MEASURE:CURRENT? CH1\n", "0.25\n"}}, measure_expect(PLIB_CH_1, 4.0, 0.25, 1.0), {"MEASURE:VOLTAGE? CH1\n", "MEASURE:CURRENT? CH1\n"}, 0},
        {"set_out_mode_parallel", J, {}, DRV_DO(set_out_mode(PLIB_OUT_MODE_PARALLEL)), {"OUTPUT:TRACK 2\n"}, 0},
        {"set_out_mode_series", J, {}, DRV_DO(set_out_mode(PLIB_OUT_MODE_SERIES)), {"OUTPUT:TRACK 1\n"}, 0},
        {"set_sense_unsupported", J, {}, DRV_DO(set_sense(PLIB_CH_1, PLIB_SENSE_4W)), {}, 1},
        {"get_sense_fixed", J, {}, DRV_GET(plib_sense_t, PLIB_SENSE_4W, PLIB_SENSE_2W, get_sense(PLIB_CH_1, v)), {}, 0},
        {"set_priority_unsupported", J, {}, DRV_DO(set_priority(PLIB_CH_1, PLIB_PRIORITY_CC)), {}, 1},
        {"get_priority_unsupported", J, {}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CV, PLIB_PRIORITY_CV, get_priority(PLIB_CH_1, v)), {}, 1},
        {"set_output_enable_unsupported", J, {}, DRV_DO(set_output_enable(PLIB_CH_2, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_enable_unsupported", J, {}, DRV_DO(set_list_enable(PLIB_CH_2, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_coupling_unsupported", J, {}, DRV_DO(set_list_coupling(PLIB_CH_2, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_cycles_unsupported", J, {}, DRV_DO(set_list_cycles(PLIB_CH_2, 0)), {}, 1},
        {"set_list_state_ch2", J, {}, DRV_DO(set_list_state(PLIB_CH_2, PLIB_SWITCH_ON)), {"TIMER CH2,ON\n"}, 0},
        {"status_80_ch2_timer_runs", J, {{S, "80\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_list_state(PLIB_CH_2, v)), {S}, 0},
        {"status_80_ch1_timer_stopped", J, {{S, "80\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_list_state(PLIB_CH_1, v)), {S}, 0},
        {"set_list_step_5", J, {}, step_op(PLIB_CH_1, test_list_step(5, 1.5, 0.2, 10)), {"TIMER:SET CH1,5,1.5,0.2,10\n"}, 0},
        {"set_list_step_6_refused", J, {}, step_op(PLIB_CH_1, test_list_step(6, 1.5, 0.2, 10)), {}, 1},
        {"set_list_steps_3", J, {}, DRV_DO(set_list_steps(PLIB_CH_2, 3)), {"TIMER:SET CH2,5,0,0,0\n", "TIMER:SET CH2,4,0,0,0\n"}, 0},
        {"set_list_steps_9_nothing", J, {}, DRV_DO(set_list_steps(PLIB_CH_2, 9)), {}, 0},
        {"run_resumes", J, {{S, "80\n"}}, DRV_DO(set_list_run_state(PLIB_CH_2, 0)), {S, "OUTPUT CH2,ON\n"}, 0},
        {"run_starts", J, {{S, "40\n"}}, DRV_DO(set_list_run_state(PLIB_CH_2, 0)), {S, "TIMER CH2,ON\n"}, 0},
        {"pause", J, {}, DRV_DO(set_list_run_state(PLIB_CH_2, 1)), {"OUTPUT CH2,OFF\n"}, 0},
        {"stop", J, {}, DRV_DO(set_list_run_state(PLIB_CH_2, 2)), {"TIMER CH2,OFF\n"}, 0},
        {"j310c_set_list_steps_refused", JC, {}, DRV_DO(set_list_steps(PLIB_CH_1, 2)), {}, 1},
        {"j310c_set_list_state_refused", JC, {}, DRV_DO(set_list_state(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"j310c_get_list_state_refused", JC, {{S, "40\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_OFF, get_list_state(PLIB_CH_1, v)), {}, 1},
        {"j310c_set_list_step_refused", JC, {}, step_op(PLIB_CH_1, test_list_step(1, 1, 1, 1)), {}, 1},
        {"j310c_run_refused", JC, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {}, 1},
        {"j310c_set_output", JC, {}, DRV_DO(set_output(PLIB_CH_1, PLIB_SWITCH_ON)), {"OUTPUT CH1,ON\n"}, 0},
    };
}

// M420X names up to four channels with a trailing CHn argument and answers with numbers. "1.2E-1"
// reads as 0.12, "1.000" as 4-wire sense and "0" as 2-wire. The replies "on" for output, "7" for
// track mode and "2" for sense are errors that leave the seed in place.
const char* const M = "M420X";

// Track mode is set by name (SERIES, PARALLEL) but read back as a number, where "1" means series.
// For list state, "2" reads as running and "0.000" as stopped, so these replies pass through
// numeric parsing rather than text matching.
cases_t m000x_cases()
{
    // Steps 1 to 50 are accepted and 0 and 51 refused, and set_list_steps clears the whole list
    // whatever count it gets. set_list_cycles(0) turns continuous mode on. Any other count turns
    // it off and then sets the count, and in the first_fails row success is still expected with
    // only the cycles write recorded. A run reads LIST:RUN?: "1" resumes with WAIT OFF and "0"
    // starts with RUN ON. A pause sends WAIT ON, a stop sends RUN OFF, and -1 is refused.
    return {
        {"set_all_output", M, {}, DRV_DO(set_all_output(PLIB_SWITCH_ON)), {"SOURCE:OUTPUT:ALL ON\n"}, 0},
        {"set_output_ch3", M, {}, DRV_DO(set_output(PLIB_CH_3, PLIB_SWITCH_OFF)), {"SOURCE:OUTPUT CH3,OFF\n"}, 0},
        {"get_output_on", M, {{"SOURCE:OUTPUT? CH4\n", "1\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_output(PLIB_CH_4, v)), {"SOURCE:OUTPUT? CH4\n"}, 0},
        {"get_output_off", M, {{"SOURCE:OUTPUT? CH4\n", "0\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_output(PLIB_CH_4, v)), {"SOURCE:OUTPUT? CH4\n"}, 0},
        {"get_output_garbage", M, {{"SOURCE:OUTPUT? CH4\n", "on\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_output(PLIB_CH_4, v)), {"SOURCE:OUTPUT? CH4\n"}, 1},
        {"set_voltage", M, {}, DRV_DO(set_voltage(PLIB_CH_2, 5)), {"SOURCE:VOLTAGE CH2,5\n"}, 0},
        {"set_current", M, {}, DRV_DO(set_current(PLIB_CH_4, 0.25)), {"SOURCE:CURRENT CH4,0.25\n"}, 0},
        {"get_voltage", M, {{"SOURCE:VOLTAGE? CH2\n", "5.000\n"}}, DRV_GET(double, k_untouched, 5.0, get_voltage(PLIB_CH_2, v)), {"SOURCE:VOLTAGE? CH2\n"}, 0},
        {"get_current", M, {{"SOURCE:CURRENT? CH1\n", "1.2E-1\n"}}, DRV_GET(double, k_untouched, 0.12, get_current(PLIB_CH_1, v)), {"SOURCE:CURRENT? CH1\n"}, 0},
        {"measure", M, {{"MEASURE:VOLTAGE? CH3\n", "10\n"}, {"MEASURE:CURRENT? CH3\n", "2\n"}}, measure_expect(PLIB_CH_3, 10.0, 2.0, 20.0), {"MEASURE:VOLTAGE? CH3\n", "MEASURE:CURRENT? CH3\n"}, 0},
        {"set_out_mode_series", M, {}, DRV_DO(set_out_mode(PLIB_OUT_MODE_SERIES)), {"OUTPUT:TRACK SERIES\n"}, 0},
        {"set_out_mode_parallel", M, {}, DRV_DO(set_out_mode(PLIB_OUT_MODE_PARALLEL)), {"OUTPUT:TRACK PARALLEL\n"}, 0},
        {"get_out_mode_1", M, {{"OUTPUT:TRACK?\n", "1\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_SERIES, get_out_mode(v)), {"OUTPUT:TRACK?\n"}, 0},
        {"get_out_mode_unknown_number", M, {{"OUTPUT:TRACK?\n", "7\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_MASTER, get_out_mode(v)), {"OUTPUT:TRACK?\n"}, 1},
        {"set_sense", M, {}, DRV_DO(set_sense(PLIB_CH_2, PLIB_SENSE_4W)), {"SOURCE:MODE CH2,4W\n"}, 0},
        {"get_sense_4w", M, {{"SOURCE:MODE? CH3\n", "1.000\n"}}, DRV_GET(plib_sense_t, PLIB_SENSE_2W, PLIB_SENSE_4W, get_sense(PLIB_CH_3, v)), {"SOURCE:MODE? CH3\n"}, 0},
        {"get_sense_2w", M, {{"SOURCE:MODE? CH3\n", "0\n"}}, DRV_GET(plib_sense_t, PLIB_SENSE_4W, PLIB_SENSE_2W, get_sense(PLIB_CH_3, v)), {"SOURCE:MODE? CH3\n"}, 0},
        {"get_sense_out_of_range", M, {{"SOURCE:MODE? CH3\n", "2\n"}}, DRV_GET(plib_sense_t, PLIB_SENSE_2W, PLIB_SENSE_2W, get_sense(PLIB_CH_3, v)), {"SOURCE:MODE? CH3\n"}, 1},
        {"set_priority_unsupported", M, {}, DRV_DO(set_priority(PLIB_CH_1, PLIB_PRIORITY_CV)), {}, 1},
        {"get_priority_unsupported", M, {}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CV, PLIB_PRIORITY_CV, get_priority(PLIB_CH_1, v)), {}, 1},
        {"set_output_enable_unsupported", M, {}, DRV_DO(set_output_enable(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_enable_unsupported", M, {}, DRV_DO(set_list_enable(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_coupling", M, {}, DRV_DO(set_list_coupling(PLIB_CH_1, PLIB_SWITCH_ON)), {"LIST:COUP CH1,ON\n"}, 0},
        {"set_list_state", M, {}, DRV_DO(set_list_state(PLIB_CH_2, PLIB_SWITCH_ON)), {"LIST:RUN CH2,ON\n"}, 0},
        {"get_list_state_runs", M, {{"LIST:RUN? CH2\n", "2\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_list_state(PLIB_CH_2, v)), {"LIST:RUN? CH2\n"}, 0},
        {"get_list_state_stopped", M, {{"LIST:RUN? CH2\n", "0.000\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_list_state(PLIB_CH_2, v)), {"LIST:RUN? CH2\n"}, 0},
        {"set_list_cycles_0", M, {}, DRV_DO(set_list_cycles(PLIB_CH_3, 0)), {"LIST:CONTINUOUS CH3,ON\n"}, 0},
        {"set_list_cycles_7", M, {}, DRV_DO(set_list_cycles(PLIB_CH_3, 7)), {"LIST:CONTINUOUS CH3,OFF\n", "LIST:CYCLES CH3,7\n"}, 0},
        {"set_list_cycles_first_fails", M, {}, DRV_DO(set_list_cycles(PLIB_CH_3, 7)), {"LIST:CYCLES CH3,7\n"}, 0, 1},
        {"set_list_steps_clears", M, {}, DRV_DO(set_list_steps(PLIB_CH_2, 12)), {"LIST:CLEAR CH2\n"}, 0},
        {"set_list_step_1", M, {}, step_op(PLIB_CH_1, test_list_step(1, 5, 1, 0.5)), {"LIST:SET CH1,1,5,1,0.5\n"}, 0},
        {"set_list_step_50", M, {}, step_op(PLIB_CH_4, test_list_step(50, 1.25, 0.1, 3600)), {"LIST:SET CH4,50,1.25,0.1,3600\n"}, 0},
        {"set_list_step_51_refused", M, {}, step_op(PLIB_CH_1, test_list_step(51, 5, 1, 0.5)), {}, 1},
        {"set_list_step_0_refused", M, {}, step_op(PLIB_CH_1, test_list_step(0, 5, 1, 0.5)), {}, 1},
        {"run_resumes", M, {{"LIST:RUN? CH1\n", "1\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {"LIST:RUN? CH1\n", "LIST:WAIT CH1,OFF\n"}, 0},
        {"run_starts", M, {{"LIST:RUN? CH1\n", "0\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {"LIST:RUN? CH1\n", "LIST:RUN CH1,ON\n"}, 0},
        {"run_query_fails", M, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {"LIST:RUN? CH1\n"}, 1},
        {"pause", M, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 1)), {"LIST:WAIT CH1,ON\n"}, 0},
        {"stop", M, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 2)), {"LIST:RUN CH1,OFF\n"}, 0},
        {"run_state_negative_refused", M, {}, DRV_DO(set_list_run_state(PLIB_CH_1, -1)), {}, 1},
    };
}

// Model string for the N series, which names channels as CHn arguments but uses list commands with
// per-step indices.
const char* const N = "N605X";
// List state query without a channel argument. Output, list state and run control all consult it,
// so several rows script it alongside a channel state query.
const char* const LS = "LIST:STATE?\n";

// The five writes every step-3 slope row sends before the priority query: voltage, current, width,
// delay and the slope mode, in that order.
const std::vector<std::string> k_n_basic3 = {
    "LIST:VOLTAGE CH1,3,12\n", "LIST:CURRENT CH1,3,1.5\n", "LIST:WIDTH CH1,3,2\n",
    "LIST:DELAY CH1,3,0.1\n", "LIST:SLOPE:MODE CH1,3,SLOPE\n"};

// Appends b to a copy of a and returns the result, so shared prefixes such as k_n_basic3 stay
// unchanged when each row extends them.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// N list control. set_list_state(on) writes LIST:STATE ON and then switches the channel on.
// get_list_state reads the list state first and asks about the channel only when it is "1", so a
// list with its output off reports off. Cycles 0 is sent as INF. A run resumes with WAIT:STATE OFF
// only when both replies are "1"; a list state of "0" starts it like set_list_state. A stop writes
// LIST:STATE ON and then the channel off. Run state 9 is refused.
cases_t n000x_cases()
{
    // As the expected writes show, this step is index 3 with 12 V, 1.5 A, width 2, delay 0.1,
    // slope mode, rise 0.5 and fall 1.
    const cfg_list_step_t slope3 = test_list_step(3, 12, 1.5, 2, 0.1, PLIB_RESPONSE_MODE_SLOPE, 0.5, 1);
    // N output handling. set_output(on) also writes LIST:STATE OFF. get_output asks for the
    // channel state and checks the list only when the channel is "1", reporting off while a list
    // runs. A failing list query is an error that leaves v alone. Role replies lose their CR LF,
    // "BOSS" reads as independent with success, and an empty reply is an error. Priority "CC"
    // gives CC, other text gives CV, and an empty reply is an error.
    return {
        {"set_all_output", N, {}, DRV_DO(set_all_output(PLIB_SWITCH_OFF)), {"SOURCE:OUTPUT:ALL OFF\n"}, 0},
        {"set_output_on_leaves_list", N, {}, DRV_DO(set_output(PLIB_CH_2, PLIB_SWITCH_ON)), {"OUTPUT:CHANNEL:STATE CH2,ON\n", "LIST:STATE OFF\n"}, 0},
        {"set_output_off", N, {}, DRV_DO(set_output(PLIB_CH_2, PLIB_SWITCH_OFF)), {"OUTPUT:CHANNEL:STATE CH2,OFF\n"}, 0},
        {"set_output_first_fails", N, {}, DRV_DO(set_output(PLIB_CH_2, PLIB_SWITCH_ON)), {}, 1, 1},
        {"get_output_list_runs_off", N, {{"OUTPUT:CHANNEL:STATE? CH1\n", "1\n"}, {LS, "1\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_output(PLIB_CH_1, v)), {"OUTPUT:CHANNEL:STATE? CH1\n", LS}, 0},
        {"get_output_on", N, {{"OUTPUT:CHANNEL:STATE? CH1\n", "1\n"}, {LS, "0\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {"OUTPUT:CHANNEL:STATE? CH1\n", LS}, 0},
        {"get_output_channel_off", N, {{"OUTPUT:CHANNEL:STATE? CH3\n", "0\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_output(PLIB_CH_3, v)), {"OUTPUT:CHANNEL:STATE? CH3\n"}, 0},
        {"get_output_list_query_fails", N, {{"OUTPUT:CHANNEL:STATE? CH1\n", "1\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {"OUTPUT:CHANNEL:STATE? CH1\n", LS}, 1},
        {"set_voltage_rounded", N, {}, DRV_DO(set_voltage(PLIB_CH_3, 12.3456789)), {"SOURCE:VOLTAGE CH3,12.3457\n"}, 0},
        {"set_current_large", N, {}, DRV_DO(set_current(PLIB_CH_1, 1234567)), {"SOURCE:CURRENT CH1,1.23457e+06\n"}, 0},
        {"get_voltage", N, {{"SOURCE:VOLTAGE? CH2\n", "3.456\n"}}, DRV_GET(double, k_untouched, 3.456, get_voltage(PLIB_CH_2, v)), {"SOURCE:VOLTAGE? CH2\n"}, 0},
        {"get_current", N, {{"SOURCE:CURRENT? CH2\n", "+2.5\n"}}, DRV_GET(double, k_untouched, 2.5, get_current(PLIB_CH_2, v)), {"SOURCE:CURRENT? CH2\n"}, 0},
        {"measure", N, {{"MEASURE:VOLTAGE? CH1\n", "12\n"}, {"MEASURE:CURRENT? CH1\n", "1.5\n"}}, measure_expect(PLIB_CH_1, 12.0, 1.5, 18.0), {"MEASURE:VOLTAGE? CH1\n", "MEASURE:CURRENT? CH1\n"}, 0},
        {"set_out_mode_m_parel_1", N, {}, DRV_DO(set_out_mode(PLIB_OUT_MODE_M_PAREL_1)), {"SYSTEM:DEVICE:ROLE CH1,M_PAREL_1\n"}, 0},
        {"get_out_mode_master", N, {{"SYSTEM:DEVICE:ROLE? CH1\n", "MASTER\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_INDEPENDENT, PLIB_OUT_MODE_MASTER, get_out_mode(v)), {"SYSTEM:DEVICE:ROLE? CH1\n"}, 0},
        {"get_out_mode_m_series", N, {{"SYSTEM:DEVICE:ROLE? CH1\n", "M_SERIES\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_INDEPENDENT, PLIB_OUT_MODE_M_SERIES, get_out_mode(v)), {"SYSTEM:DEVICE:ROLE? CH1\n"}, 0},
        {"get_out_mode_crlf", N, {{"SYSTEM:DEVICE:ROLE? CH1\n", "S_PAREL\r\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_INDEPENDENT, PLIB_OUT_MODE_S_PAREL, get_out_mode(v)), {"SYSTEM:DEVICE:ROLE? CH1\n"}, 0},
        {"get_out_mode_unknown_text", N, {{"SYSTEM:DEVICE:ROLE? CH1\n", "BOSS\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_INDEPENDENT, get_out_mode(v)), {"SYSTEM:DEVICE:ROLE? CH1\n"}, 0},
        {"get_out_mode_empty", N, {{"SYSTEM:DEVICE:ROLE? CH1\n", "\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_MASTER, get_out_mode(v)), {"SYSTEM:DEVICE:ROLE? CH1\n"}, 1},
        {"set_sense_unsupported", N, {}, DRV_DO(set_sense(PLIB_CH_1, PLIB_SENSE_4W)), {}, 1},
        {"get_sense_unsupported", N, {}, DRV_GET(plib_sense_t, PLIB_SENSE_4W, PLIB_SENSE_4W, get_sense(PLIB_CH_1, v)), {}, 1},
        {"set_list_coupling_unsupported", N, {}, DRV_DO(set_list_coupling(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_priority_cv", N, {}, DRV_DO(set_priority(PLIB_CH_1, PLIB_PRIORITY_CV)), {"SOURCE:PRIORITY CH1,CV\n"}, 0},
        {"get_priority_cc", N, {{"SOURCE:PRIORITY? CH2\n", "CC\n"}}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CV, PLIB_PRIORITY_CC, get_priority(PLIB_CH_2, v)), {"SOURCE:PRIORITY? CH2\n"}, 0},
        {"get_priority_other_is_cv", N, {{"SOURCE:PRIORITY? CH2\n", "XX\n"}}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CC, PLIB_PRIORITY_CV, get_priority(PLIB_CH_2, v)), {"SOURCE:PRIORITY? CH2\n"}, 0},
        {"get_priority_empty", N, {{"SOURCE:PRIORITY? CH2\n", ""}}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CC, PLIB_PRIORITY_CC, get_priority(PLIB_CH_2, v)), {"SOURCE:PRIORITY? CH2\n"}, 1},
        {"set_output_enable", N, {}, DRV_DO(set_output_enable(PLIB_CH_2, PLIB_SWITCH_ON)), {"OUTPUT:SET:ON:STATE CH2,ON\n"}, 0},
        {"set_list_enable", N, {}, DRV_DO(set_list_enable(PLIB_CH_3, PLIB_SWITCH_OFF)), {"LIST:OUTPUT:ENABLE CH3,OFF\n"}, 0},
        {"set_list_state_on", N, {}, DRV_DO(set_list_state(PLIB_CH_1, PLIB_SWITCH_ON)), {"LIST:STATE ON\n", "OUTPUT:CHANNEL:STATE CH1,ON\n"}, 0},
        {"set_list_state_first_fails", N, {}, DRV_DO(set_list_state(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1, 1},
        {"get_list_state_runs", N, {{LS, "1\n"}, {"OUTPUT:CHANNEL:STATE? CH1\n", "1\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_list_state(PLIB_CH_1, v)), {LS, "OUTPUT:CHANNEL:STATE? CH1\n"}, 0},
        {"get_list_state_output_off", N, {{LS, "1\n"}, {"OUTPUT:CHANNEL:STATE? CH1\n", "0\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_list_state(PLIB_CH_1, v)), {LS, "OUTPUT:CHANNEL:STATE? CH1\n"}, 0},
        {"get_list_state_list_off", N, {{LS, "0\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_OFF, get_list_state(PLIB_CH_1, v)), {LS}, 0},
        {"set_list_cycles_inf", N, {}, DRV_DO(set_list_cycles(PLIB_CH_1, 0)), {"LIST:CYCLES CH1,INF\n"}, 0},
        {"set_list_cycles_12", N, {}, DRV_DO(set_list_cycles(PLIB_CH_1, 12)), {"LIST:CYCLES CH1,12\n"}, 0},
        {"set_list_steps", N, {}, DRV_DO(set_list_steps(PLIB_CH_2, 10)), {"LIST:STEP CH2,10\n"}, 0},
        {"fast_step", N, {}, step_op(PLIB_CH_2, test_list_step(2, 12, 1.5, 3, 0)),
         {"LIST:VOLTAGE CH2,2,12\n", "LIST:CURRENT CH2,2,1.5\n", "LIST:WIDTH CH2,2,3\n", "LIST:DELAY CH2,2,0\n", "LIST:SLOPE:MODE CH2,2,FAST\n"}, 0},
        {"slope_step_cc", N, {{"SOURCE:PRIORITY? CH1\n", "CC\n"}}, step_op(PLIB_CH_1, slope3),
         plus(k_n_basic3, {"SOURCE:PRIORITY? CH1\n", "LIST:CURRENT:RISE:SLOPE CH1,3,0.5\n", "LIST:CURRENT:FALL:SLOPE CH1,3,1\n"}), 0},
        {"slope_step_cv", N, {{"SOURCE:PRIORITY? CH1\n", "CV\n"}}, step_op(PLIB_CH_1, slope3),
         plus(k_n_basic3, {"SOURCE:PRIORITY? CH1\n", "LIST:VOLTAGE:RISE:SLOPE CH1,3,0.5\n", "LIST:VOLTAGE:FALL:SLOPE CH1,3,1\n"}), 0},
        {"slope_step_priority_fails", N, {}, step_op(PLIB_CH_1, slope3), plus(k_n_basic3, {"SOURCE:PRIORITY? CH1\n"}), 1},
        {"step_first_write_fails", N, {}, step_op(PLIB_CH_1, slope3), {}, 1, 1},
        {"step_0_refused", N, {}, step_op(PLIB_CH_1, test_list_step(0, 1, 1, 1)), {}, 1},
        {"step_51_refused", N, {}, step_op(PLIB_CH_1, test_list_step(51, 1, 1, 1)), {}, 1},
        {"step_bad_mode_refused", N, {}, step_op(PLIB_CH_1, test_list_step(1, 1, 1, 1, 0, 7)), {}, 1},
        {"step_nan_slope_refused", N, {}, step_op(PLIB_CH_1, test_list_step(1, 1, 1, 1, 0, PLIB_RESPONSE_MODE_SLOPE, std::nan(""), 1)), {}, 1},
        {"run_resumes", N, {{LS, "1\n"}, {"OUTPUT:CHANNEL:STATE? CH1\n", "1\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {LS, "OUTPUT:CHANNEL:STATE? CH1\n", "LIST:WAIT:STATE OFF\n"}, 0},
        {"run_starts", N, {{LS, "0\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {LS, "LIST:STATE ON\n", "OUTPUT:CHANNEL:STATE CH1,ON\n"}, 0},
        {"run_query_fails", N, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {LS}, 1},
        {"pause", N, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 1)), {"LIST:WAIT:STATE ON\n"}, 0},
        {"stop", N, {}, DRV_DO(set_list_run_state(PLIB_CH_3, 2)), {"LIST:STATE ON\n", "OUTPUT:CHANNEL:STATE CH3,OFF\n"}, 0},
        {"run_state_9_refused", N, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 9)), {}, 1},
    };
}

// Model string for the single-channel R series. Commands carry no channel argument, except that
// set_priority still names CH1 while the priority query does not.
const char* const R = "R720X";

// The five writes a step-4 slope row sends before the priority query. The step index leads each
// argument list because no channel is named.
const std::vector<std::string> k_r_basic4 = {
    "SOURCE:LIST:VOLTAGE 4,20\n", "SOURCE:LIST:CURRENT 4,2\n", "SOURCE:LIST:WIDTH 4,60\n",
    "SOURCE:LIST:DELAY 4,0.5\n", "SOURCE:LIST:SLOPE:MODE 4,SLOPE\n"};

cases_t r000x_cases()
{
    // As the expected writes show, this step is index 4 with 20 V, 2 A, width 60, delay 0.5, slope
    // mode, rise 0.002 and fall 3.5.
    const cfg_list_step_t slope4 = test_list_step(4, 20, 2, 60, 0.5, PLIB_RESPONSE_MODE_SLOPE, 0.002, 3.5);
    // After the basic writes the driver asks for the priority: CV writes voltage rise and fall
    // slopes and CC writes current ones. A list state of "1.0" reads as on. A run resumes with
    // WAIT:STATE OFF on "1" and on "0" writes LIST:STATE ON then OUTPUT ON. A stop writes
    // LIST:STATE OFF then OUTPUT OFF, and when its first write fails no text and status 1 are
    // expected. Steps 0 and 51 and run state 3 are refused.
    return {
        {"set_output", R, {}, DRV_DO(set_output(PLIB_CH_1, PLIB_SWITCH_ON)), {"SOURCE:OUTPUT ON\n"}, 0},
        {"set_all_output", R, {}, DRV_DO(set_all_output(PLIB_SWITCH_OFF)), {"SOURCE:OUTPUT OFF\n"}, 0},
        {"get_output", R, {{"SOURCE:OUTPUT?\n", "1\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {"SOURCE:OUTPUT?\n"}, 0},
        {"get_output_empty", R, {{"SOURCE:OUTPUT?\n", ""}}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {"SOURCE:OUTPUT?\n"}, 1},
        {"set_voltage", R, {}, DRV_DO(set_voltage(PLIB_CH_1, 150)), {"SOURCE:VOLTAGE 150\n"}, 0},
        {"set_current", R, {}, DRV_DO(set_current(PLIB_CH_1, 0.0015)), {"SOURCE:CURRENT 0.0015\n"}, 0},
        {"get_voltage", R, {{"SOURCE:VOLTAGE?\n", "150.000\n"}}, DRV_GET(double, k_untouched, 150.0, get_voltage(PLIB_CH_1, v)), {"SOURCE:VOLTAGE?\n"}, 0},
        {"get_current", R, {{"SOURCE:CURRENT?\n", "1e-3\n"}}, DRV_GET(double, k_untouched, 0.001, get_current(PLIB_CH_1, v)), {"SOURCE:CURRENT?\n"}, 0},
        {"measure", R, {{"MEASURE:VOLTAGE?\n", "100\n"}, {"MEASURE:CURRENT?\n", "0.5\n"}}, measure_expect(PLIB_CH_1, 100.0, 0.5, 50.0), {"MEASURE:VOLTAGE?\n", "MEASURE:CURRENT?\n"}, 0},
        {"set_out_mode", R, {}, DRV_DO(set_out_mode(PLIB_OUT_MODE_SLAVE)), {"SYSTEM:DEVICE:ROLE SLAVE\n"}, 0},
        {"get_out_mode_slave", R, {{"SYSTEM:DEVICE:ROLE?\n", "SLAVE\n"}}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_MASTER, PLIB_OUT_MODE_SLAVE, get_out_mode(v)), {"SYSTEM:DEVICE:ROLE?\n"}, 0},
        {"set_priority_names_channel", R, {}, DRV_DO(set_priority(PLIB_CH_1, PLIB_PRIORITY_CV)), {"SOURCE:PRIORITY CH1,CV\n"}, 0},
        {"get_priority_without_channel", R, {{"SOURCE:PRIORITY?\n", "CV\n"}}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CC, PLIB_PRIORITY_CV, get_priority(PLIB_CH_1, v)), {"SOURCE:PRIORITY?\n"}, 0},
        {"set_sense_unsupported", R, {}, DRV_DO(set_sense(PLIB_CH_1, PLIB_SENSE_4W)), {}, 1},
        {"get_sense_unsupported", R, {}, DRV_GET(plib_sense_t, PLIB_SENSE_4W, PLIB_SENSE_4W, get_sense(PLIB_CH_1, v)), {}, 1},
        {"set_output_enable_unsupported", R, {}, DRV_DO(set_output_enable(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_enable_unsupported", R, {}, DRV_DO(set_list_enable(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_coupling_unsupported", R, {}, DRV_DO(set_list_coupling(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 1},
        {"set_list_state_on", R, {}, DRV_DO(set_list_state(PLIB_CH_1, PLIB_SWITCH_ON)), {"SOURCE:LIST:STATE ON\n", "SOURCE:OUTPUT ON\n"}, 0},
        {"get_list_state", R, {{"SOURCE:LIST:STATE?\n", "1.0\n"}}, DRV_GET(plib_switch_t, PLIB_SWITCH_OFF, PLIB_SWITCH_ON, get_list_state(PLIB_CH_1, v)), {"SOURCE:LIST:STATE?\n"}, 0},
        {"set_list_cycles_inf", R, {}, DRV_DO(set_list_cycles(PLIB_CH_1, 0)), {"SOURCE:LIST:CYCLES INF\n"}, 0},
        {"set_list_cycles_12", R, {}, DRV_DO(set_list_cycles(PLIB_CH_1, 12)), {"SOURCE:LIST:CYCLES 12\n"}, 0},
        {"set_list_steps", R, {}, DRV_DO(set_list_steps(PLIB_CH_1, 7)), {"SOURCE:LIST:STEP 7\n"}, 0},
        {"fast_step", R, {}, step_op(PLIB_CH_1, test_list_step(2, 12, 1.5, 3, 0)),
         {"SOURCE:LIST:VOLTAGE 2,12\n", "SOURCE:LIST:CURRENT 2,1.5\n", "SOURCE:LIST:WIDTH 2,3\n", "SOURCE:LIST:DELAY 2,0\n", "SOURCE:LIST:SLOPE:MODE 2,FAST\n"}, 0},
        {"slope_step_cv", R, {{"SOURCE:PRIORITY?\n", "CV\n"}}, step_op(PLIB_CH_1, slope4),
         plus(k_r_basic4, {"SOURCE:PRIORITY?\n", "SOURCE:LIST:VOLTAGE:RISE:SLOPE 4,0.002\n", "SOURCE:LIST:VOLTAGE:FALL:SLOPE 4,3.5\n"}), 0},
        {"slope_step_cc", R, {{"SOURCE:PRIORITY?\n", "CC\n"}}, step_op(PLIB_CH_1, slope4),
         plus(k_r_basic4, {"SOURCE:PRIORITY?\n", "SOURCE:LIST:CURRENT:RISE:SLOPE 4,0.002\n", "SOURCE:LIST:CURRENT:FALL:SLOPE 4,3.5\n"}), 0},
        {"step_51_refused", R, {}, step_op(PLIB_CH_1, test_list_step(51, 1, 1, 1)), {}, 1},
        {"step_0_refused", R, {}, step_op(PLIB_CH_1, test_list_step(0, 1, 1, 1)), {}, 1},
        {"run_resumes", R, {{"SOURCE:LIST:STATE?\n", "1\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {"SOURCE:LIST:STATE?\n", "SOURCE:LIST:WAIT:STATE OFF\n"}, 0},
        {"run_starts", R, {{"SOURCE:LIST:STATE?\n", "0\n"}}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {"SOURCE:LIST:STATE?\n", "SOURCE:LIST:STATE ON\n", "SOURCE:OUTPUT ON\n"}, 0},
        {"pause", R, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 1)), {"SOURCE:LIST:WAIT:STATE ON\n"}, 0},
        {"stop", R, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 2)), {"SOURCE:LIST:STATE OFF\n", "SOURCE:OUTPUT OFF\n"}, 0},
        {"stop_first_fails", R, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 2)), {}, 1, 1},
        {"run_state_3_refused", R, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 3)), {}, 1},
    };
}

// Pseudo-model drivers succeed without traffic and leave outputs alone.
cases_t pseudo_cases()
{
    // Collects the rows of both pseudo models into one table. Each model gets the same fourteen
    // operations.
    cases_t out;
    // Both names run through identical rows. Their getters expect the seed unchanged with status
    // 0, and even step 60, which the real series refuse, passes without traffic.
    for (const char* m : {"commander", "bootloader"}) {
        // Rebuilt on each pass so that m, the model string of the current pass, is baked into
        // every row.
        std::vector<drv_wire_case_t> rows = {
            {"set_all_output", m, {}, DRV_DO(set_all_output(PLIB_SWITCH_ON)), {}, 0},
            {"set_output", m, {}, DRV_DO(set_output(PLIB_CH_1, PLIB_SWITCH_ON)), {}, 0},
            {"get_output", m, {}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_output(PLIB_CH_1, v)), {}, 0},
            {"set_voltage", m, {}, DRV_DO(set_voltage(PLIB_CH_1, 1)), {}, 0},
            {"get_voltage", m, {}, DRV_GET(double, k_untouched, k_untouched, get_voltage(PLIB_CH_1, v)), {}, 0},
            {"get_current", m, {}, DRV_GET(double, k_untouched, k_untouched, get_current(PLIB_CH_1, v)), {}, 0},
            {"measure", m, {}, measure_expect(PLIB_CH_1, k_untouched, k_untouched, k_untouched), {}, 0},
            {"get_out_mode", m, {}, DRV_GET(plib_out_mode_t, PLIB_OUT_MODE_SLAVE, PLIB_OUT_MODE_SLAVE, get_out_mode(v)), {}, 0},
            {"get_sense", m, {}, DRV_GET(plib_sense_t, PLIB_SENSE_4W, PLIB_SENSE_4W, get_sense(PLIB_CH_1, v)), {}, 0},
            {"get_priority", m, {}, DRV_GET(plib_priority_t, PLIB_PRIORITY_CV, PLIB_PRIORITY_CV, get_priority(PLIB_CH_1, v)), {}, 0},
            {"get_list_state", m, {}, DRV_GET(plib_switch_t, PLIB_SWITCH_ON, PLIB_SWITCH_ON, get_list_state(PLIB_CH_1, v)), {}, 0},
            {"set_list_step", m, {}, step_op(PLIB_CH_1, test_list_step(60, 1, 1, 1)), {}, 0},
            {"set_list_steps", m, {}, DRV_DO(set_list_steps(PLIB_CH_1, 0)), {}, 0},
            {"set_list_run_state", m, {}, DRV_DO(set_list_run_state(PLIB_CH_1, 0)), {}, 0},
        };
        // Appends this model's rows, so the table holds all commander rows followed by all
        // bootloader rows.
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

// Googletest rejects duplicate parameter names within one instantiation, and both pseudo models
// share every row name. The model prefix keeps them apart, for example "commander_set_output" and
// "bootloader_set_output".
std::string pseudo_name(const ::testing::TestParamInfo<drv_wire_case_t>& info)
{
    return std::string(info.param.model) + "_" + info.param.name;
}

// One instantiation per series, so each series gets its own name prefix. Each case table is built
// once, when ValuesIn evaluates its function at registration.
INSTANTIATE_TEST_SUITE_P(h000x, drv_wire_t, ::testing::ValuesIn(h000x_cases()), drv_case_name);
INSTANTIATE_TEST_SUITE_P(j000x, drv_wire_t, ::testing::ValuesIn(j000x_cases()), drv_case_name);
INSTANTIATE_TEST_SUITE_P(m000x, drv_wire_t, ::testing::ValuesIn(m000x_cases()), drv_case_name);
INSTANTIATE_TEST_SUITE_P(n000x, drv_wire_t, ::testing::ValuesIn(n000x_cases()), drv_case_name);
INSTANTIATE_TEST_SUITE_P(r000x, drv_wire_t, ::testing::ValuesIn(r000x_cases()), drv_case_name);
// Uses pseudo_name instead of drv_case_name because this table repeats row names across its two
// models.
INSTANTIATE_TEST_SUITE_P(pseudo, drv_wire_t, ::testing::ValuesIn(pseudo_cases()), pseudo_name);

}  // namespace
