#pragma once
// The bench overview on the home tab: one row per channel of every
// instrument tab, grouped by tab, and "All outputs off" for all of them.
// It reads the same settings objects and acquisition engines as the Home
// pages and sends through the same panel call path; it polls nothing.

#include "ui/ui_metatypes.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QVector>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QTimer;
class QTreeWidgetItem;
class mngr_t;
class ui_central_widget_t;
class ui_device_mngr_t;
class ui_label_t;
class ui_push_button_t;
class ui_switch_button_t;
class ui_tree_widget_t;

class ui_operate_overview_window_t : public QFrame {
    Q_OBJECT
public:
    enum column_t {
        col_name,
        col_connection,
        col_output,
        col_set_voltage,
        col_set_current,
        col_voltage,
        col_current,
        col_power,
        col_energy,
        col_all_off,
        col_count
    };
    // How long "All outputs off" waits for an instrument's confirmation
    // before it reports the instrument as not answering.
    static constexpr int confirm_deadline_ms = 2000;
    // Steps of all instruments that arrive within this time are drawn in
    // one paint (ten instruments at the fastest interval would otherwise
    // cost twenty paints a second).
    static constexpr int refresh_ms = 250;

    struct device_t {
        ui_central_widget_t* page;
        QString title;  // the tab's title, "1.N605X"
    };

    explicit ui_operate_overview_window_t(QWidget* parent = nullptr);
    ~ui_operate_overview_window_t() override;

    // The instrument tabs to show, in tab order; tabs without outputs (the
    // bootloader) are left out.
    void set_devices(const QVector<device_t>& devices);

    ui_tree_widget_t* tree() const { return m_tree; }
    ui_push_button_t* all_off_button() const { return m_all_off; }
    int device_count() const { return static_cast<int>(m_rows.size()); }
    int channel_count() const;
    QTreeWidgetItem* device_item(const ui_central_widget_t* page) const;
    QTreeWidgetItem* channel_item(const ui_central_widget_t* page, int ch) const;
    ui_switch_button_t* channel_switch(const ui_central_widget_t* page, int ch) const;
    // What the last "All outputs off" got from the instrument: empty,
    // "switching off…", "confirmed", "no answer" or "not connected".
    QString all_off_state(const ui_central_widget_t* page) const;
    // The statistics shown in the tooltip of a channel's row.
    QString statistics_text(const ui_central_widget_t* page, int ch) const;

    static QString text_switching() { return QString::fromUtf8("switching off\u2026"); }
    static QString text_confirmed() { return "confirmed"; }
    static QString text_no_answer() { return "no answer"; }
    static QString text_not_connected() { return "not connected"; }

signals:
    // A row was double-clicked: show that instrument's tab on its Home page.
    void open_device(ui_central_widget_t* page);

public slots:
    // Every output of every connected instrument off, all instruments at
    // once, each through its own worker; running lists are stopped first.
    void all_outputs_off();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct channel_row_t {
        plib_ch_t ch;
        QTreeWidgetItem* item;
        ui_switch_button_t* sw;
    };
    struct device_row_t {
        QPointer<ui_central_widget_t> page;
        ui_device_mngr_t* device_mngr;
        mngr_t* mngr;
        QString title;
        QTreeWidgetItem* item;
        std::vector<channel_row_t> channels;
        bool stale = false;  // a measurement not shown yet
    };
    // The outcome of the last "All outputs off" of one instrument.
    struct off_state_t {
        std::uint64_t round = 0;
        QString text;
        bool reported = false;
    };

    device_row_t* _row(const ui_central_widget_t* page) const;
    void _build_row(const device_t& device);
    void _measurement(device_row_t* row, int type);
    void _refresh_stale();
    // Measured values, statistics column and stored set-points and outputs.
    void _show_values(device_row_t* row);
    void _show_stored(device_row_t* row);
    void _show_connection(device_row_t* row);
    void _show_all_off(device_row_t* row);
    void _on_switch(device_row_t* row, plib_ch_t ch, int state);
    // The Home page of the tab shows what is stored now.
    static void _refresh_home(device_row_t* row);
    void _off_done(const QPointer<ui_central_widget_t>& page, std::uint64_t round, bool ok);
    void _off_deadline(std::uint64_t round);
    void _item_double_clicked(QTreeWidgetItem* item);

    ui_label_t* m_title = nullptr;
    ui_push_button_t* m_all_off = nullptr;
    ui_tree_widget_t* m_tree = nullptr;
    QTimer* m_refresh = nullptr;
    std::vector<std::unique_ptr<device_row_t>> m_rows;
    // Receives the connections of the rows; replaced with them.
    QObject* m_context = nullptr;
    std::uint64_t m_round = 0;
    std::map<const ui_central_widget_t*, off_state_t> m_off;
};
