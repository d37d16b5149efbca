#include "ui/ui_panel_call.h"

#include "ui/mngr/mngr.h"
#include "ui/mngr/mngr_worker.h"
#include "ui/mngr/ui_status_bar_mngr.h"

#include <QCoreApplication>
#include <QTabWidget>

#include <mutex>

namespace ui_panel_call {

namespace {

// Workers may finish a call after the application object is gone (bundles
// are torn down off the GUI thread): delivery stops once it is.
std::mutex g_app_mutex;
bool g_app_alive = false;
bool g_hooked = false;

void app_gone()
{
    std::lock_guard<std::mutex> lock(g_app_mutex);
    g_app_alive = false;
    g_hooked = false;
}

void hook_app()
{
    std::lock_guard<std::mutex> lock(g_app_mutex);
    if (g_hooked || QCoreApplication::instance() == nullptr)
        return;
    g_hooked = true;
    g_app_alive = true;
    qAddPostRoutine(app_gone);
}

}  // namespace

namespace detail {

void deliver(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(g_app_mutex);
    if (!g_app_alive)
        return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

bool post(mngr_t* mngr, std::function<void()> task)
{
    hook_app();
    if (mngr == nullptr || mngr->worker() == nullptr)
        return false;
    return mngr->worker()->post(std::move(task));
}

}  // namespace detail

std::size_t pending(mngr_t* mngr)
{
    return mngr != nullptr && mngr->worker() != nullptr ? mngr->worker()->pending() : 0;
}

void wait_idle(mngr_t* mngr)
{
    if (mngr != nullptr && mngr->worker() != nullptr)
        mngr->worker()->wait_idle();
}

void report_failure(QWidget* page, const QString& action, const QString& reason)
{
    QString tab;
    // The device page sits in the main tab widget: its title names the tab.
    for (QWidget* w = page; w != nullptr; w = w->parentWidget()) {
        auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
        if (tabs != nullptr && tabs->indexOf(w) >= 0 && tabs->objectName() == "deviceTabs") {
            tab = tabs->tabText(tabs->indexOf(w));
            break;
        }
    }
    const QString text = (tab.isEmpty() ? QString() : tab + ": ") + action + ": " + reason;
    ui_status_bar_mngr_t::instance().show_message(text);
}

}  // namespace ui_panel_call
