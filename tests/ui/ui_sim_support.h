#pragma once
// For the GUI suites that run against kvr_sim: one simulator for a whole
// suite (starting it is slow), with the resource list in a scratch folder so
// that the user's own is never touched.

#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

inline kvr_sim_harness_t* ui_start_sim(std::vector<kvr_sim_instrument_t> instruments)
{
    static QTemporaryDir dir;
    cfg_resource_mngr_t::set_folder(dir.path().toStdString());
    return new kvr_sim_harness_t(std::move(instruments));
}

// Each test starts with every instrument answering and no fault set; use
// as ASSERT_NO_FATAL_FAILURE(ui_reset_sim(sim)).
inline void ui_reset_sim(kvr_sim_harness_t* sim)
{
    ASSERT_TRUE(sim->ok()) << sim->error();
    for (std::size_t i = 0; i < sim->size(); ++i) {
        sim->clear_faults(i);
    }
}
