#include "ui/operate/upgrade/ui_upgrade_worker.h"

#include "upgrade/upgrade_if.h"

ui_upgrade_worker_t::ui_upgrade_worker_t(upgrade_if_t* upgrade) : m_upgrade(upgrade)
{
    // Called on the worker's thread; the queued connection carries it over.
    m_upgrade->set_report_callback([this](int progress, const std::string& info) {
        emit process_changed(progress, QString::fromStdString(info));
    });
}

ui_upgrade_worker_t::~ui_upgrade_worker_t() { m_upgrade->set_report_callback(nullptr); }

void ui_upgrade_worker_t::start_work(QString file)
{
    // File names go to the engine in the local 8-bit code page.
    const QByteArray path = file.toLocal8Bit();
    const int result = m_upgrade->upgrade(std::string(path.constData(), std::size_t(path.size())));
    emit work_finished(result, QString::fromStdString(m_upgrade->ending()));
}
