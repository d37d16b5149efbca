// Bundles and their registry: binding rules, destruction, save all.
#include "ui/mngr/mngr.h"
#include "ui/mngr/ui_connect_mngr.h"

#include "acq/acq_main.h"
#include "cfg/cfg_device.h"
#include "cfg/cfg_file_format.h"
#include "drv/drv_if.h"
#include "remote/remote_main.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

const std::string res_a = "TCPIP0::127.0.0.2::inst0::INSTR";
const std::string res_b = "TCPIP0::127.0.0.3::inst0::INSTR";

} // namespace

TEST(mngr, bundle_holds_its_parts_for_the_model)
{
    ui_connect_mngr_t reg;
    mngr_t* m = reg.create_mngr("N605X");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->model(), "N605X");
    ASSERT_NE(m->remote(), nullptr);
    ASSERT_NE(m->drv(), nullptr);
    ASSERT_NE(m->upgrade(), nullptr);
    ASSERT_NE(m->acq(), nullptr);
    ASSERT_NE(m->device(), nullptr);
    EXPECT_EQ(m->drv()->get_model(), "N605X");
    EXPECT_EQ(m->device()->get_model(), "N605X");
    // The N605X bundle acquires three channels.
    EXPECT_EQ(m->acq()->channels().size(), 3u);
    EXPECT_FALSE(m->is_bound());
    // created_count counts unbound bundles only. Binding moves a bundle into the bound set, as the
    // next test shows.
    EXPECT_EQ(reg.created_count(), 1u);
}

TEST(mngr, a_resource_binds_one_bundle_and_a_bundle_one_resource)
{
    ui_connect_mngr_t reg;
    mngr_t* m1 = reg.create_mngr("N605X");
    mngr_t* m2 = reg.create_mngr("J310X");
    EXPECT_FALSE(reg.is_bound(res_a));

    ASSERT_TRUE(reg.bind(res_a, m1));
    EXPECT_TRUE(m1->is_bound());
    EXPECT_TRUE(reg.is_bound(res_a));
    EXPECT_EQ(reg.resource_of(m1), res_a);
    // The resource is taken.
    EXPECT_FALSE(reg.bind(res_a, m2));
    EXPECT_FALSE(m2->is_bound());
    // The bundle is taken.
    EXPECT_FALSE(reg.bind(res_b, m1));
    EXPECT_FALSE(reg.is_bound(res_b));
    EXPECT_EQ(reg.bound_count(), 1u);
    // m1 moved to the bound set, so only m2 is left among the created bundles.
    EXPECT_EQ(reg.created_count(), 1u);

    // Unbinding moves the bundle back; binding again gives the same bundle.
    EXPECT_EQ(reg.unbind(res_a), m1);
    EXPECT_FALSE(m1->is_bound());
    EXPECT_FALSE(reg.is_bound(res_a));
    // Unbinding a resource that is already free returns nullptr.
    EXPECT_EQ(reg.unbind(res_a), nullptr);
    // Unbinding returned m1 to the created bundles, next to m2.
    EXPECT_EQ(reg.created_count(), 2u);
    ASSERT_TRUE(reg.bind(res_b, m1));
    ASSERT_TRUE(reg.bind(res_a, m2));
    EXPECT_EQ(reg.resource_of(m2), res_a);

    // A bundle of another registry is not ours to bind.
    ui_connect_mngr_t other;
    mngr_t* foreign = other.create_mngr("N605X");
    // A bundle created by another registry is refused, even for a free resource.
    EXPECT_FALSE(reg.bind("TCPIP0::127.0.0.4::inst0::INSTR", foreign));
}

TEST(mngr, destroy_takes_only_the_bundle_asked_for)
{
    ui_connect_mngr_t reg;
    mngr_t* m1 = reg.create_mngr("N605X");
    mngr_t* m2 = reg.create_mngr("N605X");
    mngr_t* m3 = reg.create_mngr("R710X");
    ASSERT_TRUE(reg.bind(res_a, m1));
    ASSERT_TRUE(reg.bind(res_b, m2));

    // A stale resource name (res_b belongs to m2) does not take m2 down.
    reg.destroy_mngr(m1, res_b);
    // destroy_mngr finds m1 by its own binding and ignores the resource name passed in.
    EXPECT_FALSE(reg.is_bound(res_a));  // m1 went, found by itself
    EXPECT_TRUE(reg.is_bound(res_b));
    EXPECT_EQ(reg.resource_of(m2), res_b);

    // An unbound bundle is destroyed with an empty resource name.
    reg.destroy_mngr(m3, "");
    EXPECT_EQ(reg.created_count(), 0u);
    reg.destroy_mngr(m2, res_b);
    EXPECT_EQ(reg.bound_count(), 0u);
    EXPECT_FALSE(reg.is_bound(res_b));
    // Freed resource can be taken by a new bundle.
    EXPECT_TRUE(reg.bind(res_b, reg.create_mngr("N605X")));
}

TEST(mngr, save_all_writes_every_model_bundle_once)
{
    test_tmp_dir_t dir("mngr");
    const std::string path = dir.path("all.power");
    ui_connect_mngr_t reg;
    // Three nodes come from four bundles, so the commander bundle is not written.
    reg.create_mngr("commander");
    mngr_t* n = reg.create_mngr("N605X");
    mngr_t* r = reg.create_mngr("R710X");
    mngr_t* j = reg.create_mngr("J310X");
    ASSERT_TRUE(reg.bind(res_b, n));
    ASSERT_TRUE(reg.bind(res_a, j));
    n->device()->set_voltage(PLIB_CH_3, 30.125, false);
    // The R710X stays unbound and still gets a setting, to show unbound bundles are saved too.
    r->device()->wave().set_auto_stop_points(123456);

    ASSERT_TRUE(reg.save_all(path));
    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(path, doc));
    EXPECT_STREQ(doc.child("root").child_value("SoftwareVersion"), "V1.0.2");
    const auto nodes = cfg_file_instruments(doc);
    ASSERT_EQ(nodes.size(), 3u);
    // Unbound ones first (creation order), then bound ones by resource.
    EXPECT_EQ(cfg_file_product_type(nodes[0]), "R710X");
    EXPECT_EQ(cfg_file_product_type(nodes[1]), "J310X");  // 127.0.0.2
    EXPECT_EQ(cfg_file_product_type(nodes[2]), "N605X");  // 127.0.0.3

    // Recall: a bundle made from an element carries its settings.
    mngr_t* again = reg.create_mngr("N605X", nodes[2]);
    EXPECT_EQ(again->device()->get_voltage(PLIB_CH_3), 30.125);
    mngr_t* again_r = reg.create_mngr("R710X", nodes[0]);
    EXPECT_EQ(again_r->device()->wave().get_auto_stop_points(), 123456u);

    // A file that cannot be written is reported, and an existing one stays.
    EXPECT_FALSE(reg.save_all(dir.path("no/such/dir/x.power")));
    const std::string before = [&] {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }();
    ::mkdir(dir.path("taken.power").c_str(), 0755);
    EXPECT_FALSE(reg.save_all(dir.path("taken.power")));
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), before);
}

TEST(mngr, only_commander_gives_an_empty_root)
{
    test_tmp_dir_t dir("mngr");
    ui_connect_mngr_t reg;
    reg.create_mngr("commander");
    // The bootloader bundle, like commander, adds no instrument element.
    reg.create_mngr("bootloader");
    ASSERT_TRUE(reg.save_all(dir.path("e.power")));
    pugi::xml_document doc;
    ASSERT_TRUE(cfg_file_load(dir.path("e.power"), doc));
    EXPECT_TRUE(cfg_file_instruments(doc).empty());
}

TEST(mngr_death, empty_names_are_programming_errors)
{
    // The threadsafe style runs each death test in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ui_connect_mngr_t reg;
    // The parentheses are escaped because the pattern is a regular expression. The message must
    // quote the failed expression.
    EXPECT_DEATH(reg.is_bound(""), "!res.empty\\(\\)");
    EXPECT_DEATH(reg.create_mngr(""), "!model.empty\\(\\)");
    // One assertion covers both an empty resource and a null bundle, so the null bundle triggers
    // it here.
    EXPECT_DEATH(reg.bind(res_a, nullptr), "!res.empty\\(\\) && mngr");
}
