/*
 * Builds the fixed table of instrument models the simulator can host and answers lookups on it.
 * Small factory helpers fill one sim_model_t with the common defaults and the series-specific list
 * slope ranges, and build() lists every model once. sim_models() keeps the result in a
 * function-local static, so every lookup and every returned pointer refers to the same vector,
 * which never changes afterwards.
 */
#include "sim_catalogue.h"

namespace kvr_sim {

namespace {

// Fills all four voltage and current slots with the same range, even for models with fewer
// channels, so per-channel lookups by index 0 to 3 always read a defined range. Slopes default to
// 0..9999, the timer flag is set for H000X only and upgrade support for H000X and J000X.
sim_model_t make(const char* name, sim_series_t s, int ch, double vmax, double imax, int pid,
                 bool pid_query = true)
{
    sim_model_t m;
    m.name = name;
    m.series = s;
    m.channels = ch;
    for (int i = 0; i < 4; ++i) {
        m.voltage[i] = {0, vmax};
        m.current[i] = {0, imax};
    }
    m.voltage_slope = {0, 9999};
    m.current_slope = {0, 9999};
    m.product_id = pid;
    m.answers_product_id = pid_query;
    m.has_timer = s == sim_series_t::h000x;
    m.has_upgrade = s == sim_series_t::h000x || s == sim_series_t::j000x;
    return m;
}

sim_model_t n_model(const char* name, int ch, double vmax, double imax, double vs, double is, int pid)
{
    // Same as make(), but the list slope ranges get lower bounds of 0.1 and 0.01, with vs and is
    // as their maxima.
    sim_model_t m = make(name, sim_series_t::n000x, ch, vmax, imax, pid);
    m.voltage_slope = {0.1, vs};
    m.current_slope = {0.01, is};
    return m;
}

sim_model_t r_model(const char* name, double vmax, double imax, double vs, double is, int pid)
{
    sim_model_t m = make(name, sim_series_t::r000x, 1, vmax, imax, pid);
    m.voltage_slope = {0.001, vs};
    m.current_slope = {0.001, is};
    return m;
}

sim_model_t m_model(const char* name, sim_range_t v14, sim_range_t v23, sim_range_t i1, sim_range_t i23,
                    sim_range_t i4, int pid)
{
    // Passes zero maxima to make() and then overwrites all four slots: channels 1 and 4 share one
    // voltage range, channels 2 and 3 share another, and channels 2 and 3 also share one current
    // range.
    sim_model_t m = make(name, sim_series_t::m000x, 4, 0, 0, pid);
    m.voltage[0] = m.voltage[3] = v14;
    m.voltage[1] = m.voltage[2] = v23;
    m.current[0] = i1;
    m.current[1] = m.current[2] = i23;
    m.current[3] = i4;
    return m;
}

std::vector<sim_model_t> build()
{
    using S = sim_series_t;
    std::vector<sim_model_t> v;
    // Identifiers of the older models follow the bootloader's private table.
    v.push_back(make("H210X", S::h000x, 1, 16, 8, 600));
    v.push_back(make("H210X-C", S::h000x, 1, 16, 8, 601));
    v.push_back(make("H220X", S::h000x, 1, 30, 5, 602));
    v.push_back(make("H220X-C", S::h000x, 1, 30, 5, 603));
    v.push_back(make("J310C", S::j000x, 2, 32, 3.2, 61, false));
    v.push_back(make("J310X", S::j000x, 2, 32, 3.2, 64));
    v.push_back(make("J310X-C", S::j000x, 2, 32, 3.2, 66));
    v.push_back(make("J310X-E", S::j000x, 2, 32, 3.2, 65));
    // Runs after every H and J entry has been pushed, so it overrides make()'s H000X-only timer
    // flag: every J000X model except J310C gets the timer.
    for (auto& m : v)
        if (m.series == S::j000x)
            m.has_timer = m.name != "J310C";
    v.push_back(m_model("M410X", {0, 15}, {0, 12}, {0, 1.5}, {0, 10}, {0, 1.5}, 800));
    v.push_back(m_model("M420X", {0, 15}, {0, 30}, {0, 1.5}, {0, 6}, {0, 1}, 801));
    v.push_back(m_model("M430X", {0, 6}, {0, 32}, {0, 3.2}, {0, 3.2}, {0, 3.2}, 802));
    v.push_back(n_model("N601X", 1, 40, 30, 80, 60, 850));
    v.push_back(n_model("N602X", 1, 40, 60, 80, 120, 851));
    v.push_back(n_model("N603X", 1, 40, 90, 80, 180, 852));
    v.push_back(n_model("N604X", 2, 40, 30, 80, 60, 853));
    v.push_back(n_model("N605X", 3, 40, 30, 80, 60, 854));
    v.push_back(n_model("N611X", 1, 50, 10, 100, 20, 855));
    v.push_back(n_model("N621X", 1, 80, 15, 160, 30, 856));
    v.push_back(n_model("N622X", 1, 80, 30, 160, 60, 857));
    v.push_back(n_model("N623X", 1, 80, 45, 160, 90, 858));
    v.push_back(n_model("N624X", 2, 80, 15, 160, 30, 859));
    v.push_back(n_model("N625X", 3, 80, 15, 160, 30, 860));
    v.push_back(n_model("N631X", 1, 160, 7.5, 320, 15, 861));
    v.push_back(n_model("N632X", 1, 160, 15, 320, 30, 862));
    v.push_back(n_model("N633X", 1, 160, 22.5, 320, 45, 863));
    v.push_back(n_model("N634X", 2, 160, 7.5, 320, 15, 864));
    v.push_back(n_model("N635X", 3, 160, 7.5, 320, 15, 865));
    v.push_back(r_model("R720X", 200, 25, 4, 0.5, 1300));
    v.push_back(r_model("R710X", 100, 50, 2, 1, 1301));
    v.push_back(r_model("R730X", 40, 120, 0.8, 2.4, 1302));
    return v;
}

} // namespace

const std::vector<sim_model_t>& sim_models()
{
    // Built on the first call only; the vector never changes afterwards, so pointers from
    // sim_find_model stay valid for the life of the program.
    static const std::vector<sim_model_t> models = build();
    return models;
}

const sim_model_t* sim_find_model(std::string_view name)
{
    // Linear scan comparing the full name, so "n605x" or "N605" returns nullptr.
    for (const auto& m : sim_models())
        if (m.name == name)
            return &m;
    return nullptr;
}

const char* sim_series_name(sim_series_t s)
{
    switch (s) {
    case sim_series_t::h000x: return "H000X";
    case sim_series_t::j000x: return "J000X";
    case sim_series_t::m000x: return "M000X";
    case sim_series_t::n000x: return "N000X";
    case sim_series_t::r000x: return "R000X";
    }
    // Reached only for a value outside the enumerators; callers get an empty string rather than a
    // null pointer.
    return "";
}

} // namespace kvr_sim
