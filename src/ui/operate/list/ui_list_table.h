#pragma once
// The step table of one channel: one row per step, every cell an editing
// widget inside a wrapper, found again by its object name.
//
// The rows' values live in a vector; a row gets its cell widgets when it
// first comes into view (or is asked for by cell()).  Fifty steps on four
// channels would otherwise be 3200 widgets, each polished by the style
// sheet, before the tab can show.  The vector holds what the cells would:
// three decimals, bounded by the cell's range.

#include "drv/drv_types.h"
#include "plib/plib.h"
#include "ui/widget/ui_widget.h"

#include <QPointer>

#include <vector>

// Ranges of the editable cells, as the driver gives them for one channel
// and priority.
struct ui_list_ranges_t {
    drv_range_t voltage{0.0, 0.0};
    drv_range_t current{0.0, 0.0};
    drv_range_t time{0.0, 3600.0};
    drv_range_t delay{0.0, 1000.0};
    drv_range_t slope{0.0, 0.0};
};

class ui_list_table_t : public ui_table_widget_t {
    Q_OBJECT
public:
    enum column_t {
        COL_STEP = 0,
        COL_VOLTAGE,
        COL_CURRENT,
        COL_TIME,
        COL_DELAY,
        COL_MODE,
        COL_RSLOPE,
        COL_FSLOPE,
        COL_COUNT
    };
    static constexpr const char* cell_name = "cell_wrapped_widget";

    explicit ui_list_table_t(QWidget* parent = nullptr);

    // Ranges for rows made from now on and for every existing row.
    void set_ranges(const ui_list_ranges_t& ranges);
    const ui_list_ranges_t& ranges() const { return m_ranges; }
    // Delay, mode and slope columns shown (extended list) or hidden.
    void set_extended(bool extended);
    // Delay, mode and slope cells disabled while the PC runs the list.
    void set_onpc(bool onpc);
    void set_slope_unit(const QString& unit);

    // Row count; new rows get default cells.  Does not renumber.
    void set_row_count(int rows);
    // A new default row at `row`; does not renumber.
    void insert_default_row(int row);
    void remove_row(int row);
    // Row count = max(steps, min_rows) and step i in row i; false (and an
    // empty table) when that exceeds max_rows.  Emits nothing.
    bool set_list(const std::vector<cfg_list_step_t>& steps, int min_rows, int max_rows);
    // Every row as a step; false when a row cannot be read.
    bool get_list(std::vector<cfg_list_step_t>& steps) const;
    // Writes row + 1 into every step label and emits data_changed.
    void renumber();

    // The editing widget of a cell (null outside the table); made now if
    // its row has no widgets yet.
    QWidget* cell(int row, int column) const;
    // Whether a row has its cell widgets.
    bool has_widgets(int row) const;
    ui_double_spin_box_t* spin(int row, int column) const;
    ui_combo_box_t* mode_box(int row) const;

signals:
    void data_changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct row_t {
        cfg_list_step_t step;
        bool slope_cells = true;  // the user chose FAST: slope cells off
    };

    QWidget* _new_wrapper();
    QWidget* _place(QWidget* w);  // w's parent is the wrapper; returns it
    void _make_widgets(int row);
    void _show_row(int row);  // model values into the row's widgets
    void _materialize_visible();
    int _row_of(const QPointer<QWidget>& step_label) const;
    void _cell_edited(const QPointer<QWidget>& step_label, int column, double value);
    void _mode_edited(const QPointer<QWidget>& step_label, int index);
    cfg_list_step_t _fit(cfg_list_step_t s) const;
    row_t _default_row() const;

    ui_list_ranges_t m_ranges;
    bool m_onpc = false;
    std::vector<row_t> m_rows;
};
