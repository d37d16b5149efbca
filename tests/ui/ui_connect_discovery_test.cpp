// The connect window after a search by discovery: three simulated supplies
// and a stranger found by the VXI-11 broadcast inside the test's private
// network namespace, listed under "Network Devices" with what they said
// they are; the stranger greyed; a found one saved with one action; the
// reasons of the methods that found nothing shown.
#include "ui_test_support.h"

#include "cfg/cfg_resource_mngr.h"
#include "sim/harness/kvr_sim_harness.h"
#include "support/bcast_responder.h"
#include "support/vxi11_responder.h"
#include "ui/connect/ui_connect_window.h"
#include "ui/widget/ui_widget.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

QStringList menu_entries(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << a->text();
    delete menu;
    return out;
}

} // namespace

TEST(ui_connect_discovery, found_instruments_are_listed_marked_and_saved_with_one_action)
{
    const int rc = std::system("ip addr add 127.0.0.2/8 brd 127.255.255.255 dev lo 2>/dev/null");
    (void)rc;
    QTemporaryDir dir;
    cfg_resource_mngr_t::set_folder(dir.path().toStdString());
    kvr_sim_harness_t sim({{"N605X", "127.0.0.2", "", 0, {}},
                           {"J310X", "127.0.0.3", "", 0, {}},
                           {"R720X", "127.0.0.4", "", 0, {}}});
    ASSERT_TRUE(sim.ok()) << sim.error();
    arbel_test::vxi11_responder_t stranger("127.0.0.20");
    stranger.on("*IDN?", "Other Co,XY100,SN0001,1.0\n");
    // An instrument that is not ours answers the broadcast too.
    arbel_test::bcast_responder_t answer("127.0.0.20", arbel_test::bcast_responder_t::getport_reply(stranger.core_port()),
                                         true);
    ASSERT_TRUE(answer.ok());
    const QString other = "TCPIP0::127.0.0.20::inst0::INSTR";

    ui_connect_window_t cw(nullptr);
    cw.resize(400, 500);
    cw.show();

    // The registry's first search runs by itself, off this thread; the
    // event loop keeps turning meanwhile.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(5);
    while (cfg_resource_mngr_t::instance().scan_count() < 1 && clock.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    ASSERT_GE(cfg_resource_mngr_t::instance().scan_count(), 1u);
    std::printf("longest event-loop gap during the search: %lld ms\n", static_cast<long long>(worst));
    EXPECT_LT(worst, 500) << "the search must not hold the GUI thread";

    cw.refresh_resource(false);
    for (std::size_t i = 0; i < 3; ++i) {
        const QString name = QString::fromStdString(sim.vxi11_resource(i));
        QTreeWidgetItem* item = cw.find_item(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        EXPECT_EQ(item->parent(), cw.network_item());
        const char* models[] = {"N605X", "J310X", "R720X"};
        EXPECT_TRUE(item->text(0).startsWith(name + "\n" + models[i] + " KVR")) << item->text(0).toStdString();
        EXPECT_NE(item->foreground(0).color(), QColor(Qt::gray));
    }
    QTreeWidgetItem* o = cw.find_item(other);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->text(0), other + "\nother instrument");
    EXPECT_EQ(o->foreground(0).color(), QColor(Qt::gray));

    // Double-click connects by resource name, whatever the item shows.
    QSignalSpy connects(&cw, &ui_connect_window_t::connect_device);
    emit cw.tree()->itemDoubleClicked(cw.find_item(QString::fromStdString(sim.vxi11_resource(0))), 0);
    ASSERT_EQ(connects.count(), 1);
    EXPECT_EQ(connects.at(0).at(0).toString().toStdString(), sim.vxi11_resource(0));

    // Found, not saved: "Save" instead of "Delete"; once saved, marked and deletable.
    const QString first = QString::fromStdString(sim.vxi11_resource(0));
    EXPECT_EQ(menu_entries(cw.build_context_menu(cw.find_item(first))), QStringList({"Connect", "Disconnect", "Save"}));
    cw.save_resource(first);
    EXPECT_TRUE(cfg_resource_mngr_t::instance().is_saved(first.toStdString()));
    EXPECT_TRUE(cw.find_item(first)->text(0).endsWith(" \u00b7 saved")) << cw.find_item(first)->text(0).toStdString();
    EXPECT_EQ(menu_entries(cw.build_context_menu(cw.find_item(first))),
              QStringList({"Connect", "Disconnect", "Delete"}));
    EXPECT_EQ(cw.network_item()->childCount(), 4) << "saved and found: one line";

    // Deleting a saved one that the search found keeps it, unmarked.
    cw.delete_resource(cw.find_item(first));
    ASSERT_NE(cw.find_item(first), nullptr);
    EXPECT_FALSE(cw.find_item(first)->text(0).contains("saved"));
    EXPECT_FALSE(cfg_resource_mngr_t::instance().is_saved(first.toStdString()));

    // mDNS (no daemon here) and USB (no device) found nothing: they say why.
    ASSERT_NE(cw.reasons_item(), nullptr);
    QStringList reasons;
    for (int i = 0; i < cw.reasons_item()->childCount(); ++i)
        reasons << cw.reasons_item()->child(i)->text(0);
    EXPECT_TRUE(reasons.contains("USB: no USB-TMC interface (check the udev rule: see Help)"))
        << reasons.join("|").toStdString();
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [](const QString& r) { return r.startsWith("mDNS: "); }));
    EXPECT_FALSE(std::any_of(reasons.begin(), reasons.end(), [](const QString& r) { return r.startsWith("VXI-11"); }));
    EXPECT_TRUE(menu_entries(cw.build_context_menu(cw.reasons_item()->child(0))).isEmpty());
    connects.clear();
    emit cw.tree()->itemDoubleClicked(cw.reasons_item()->child(0), 0);
    EXPECT_EQ(connects.count(), 0);
}

// The reasons point to the help: it explains each and carries the udev rule as installed.
TEST(ui_connect_discovery, help_explains_the_reasons_and_carries_the_udev_rule)
{
    auto read = [](const char* path) {
        QFile f(QString(ARBEL_SOURCE_DIR) + "/" + path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
        return QString::fromUtf8(f.readAll());
    };
    const QString help = read("resources/help/Arbelcraft_EN.html");
    EXPECT_TRUE(help.contains("<h2 id=\"finding\">Finding instruments</h2>"));
    for (const char* r : {"VXI-11: no reply on eth0 (192.168.1.255) within 1 s", "mDNS: Avahi daemon not running",
                          "USB: no USB-TMC interface (check the udev rule: see Help)"})
        EXPECT_TRUE(help.contains(r)) << r;
    QString rule;
    for (const QString& line : read("src/visa/60-arbelcraft-usbtmc.rules").split('\n'))
        if (line.startsWith("SUBSYSTEM"))
            rule = line.toHtmlEscaped().replace("&quot;", "\"");
    ASSERT_FALSE(rule.isEmpty());
    EXPECT_TRUE(help.contains("<pre>" + rule + "</pre>")) << rule.toStdString();
}
