#pragma once
// Runs a firmware upgrade on the Upgrade page's own thread, so the window
// stays responsive while the engine waits for the instrument.

#include <QObject>
#include <QString>

class upgrade_if_t;

class ui_upgrade_worker_t : public QObject {
    Q_OBJECT
public:
    // From here on the engine reports through process_changed.
    explicit ui_upgrade_worker_t(upgrade_if_t* upgrade);
    ~ui_upgrade_worker_t() override;

signals:
    void process_changed(int progress, QString info);
    // The engine's call returned: its result and how the run ended (see
    // upgrade_t::ending()).
    void work_finished(int result, QString ending);

public slots:
    void start_work(QString file);

private:
    upgrade_if_t* m_upgrade = nullptr;
};
