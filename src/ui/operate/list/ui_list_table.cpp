#include "ui/operate/list/ui_list_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>

#include <algorithm>

namespace {

const char* const g_headers[ui_list_table_t::COL_COUNT] = {"Step",  "Voltage(V)", "Current(A)",  "Time(s)",
                                                           "Delay(s)", "Mode",    "Rslope(V/s)", "Fslope(V/s)"};

void apply_range(QDoubleSpinBox* box, const drv_range_t& r)
{
    if (box != nullptr) {
        box->setRange(r.min, r.max);
    }
}

}  // namespace

ui_list_table_t::ui_list_table_t(QWidget* parent) : ui_table_widget_t(0, COL_COUNT, parent)
{
    QStringList headers;
    for (const char* h : g_headers) {
        headers << h;
    }
    setHorizontalHeaderLabels(headers);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    QHeaderView* h = horizontalHeader();
    h->setFixedHeight(40);
    h->setMinimumSectionSize(80);
    h->setDefaultAlignment(Qt::AlignCenter);
    h->setSectionResizeMode(QHeaderView::Stretch);
    h->setStyleSheet("QHeaderView::section{border-bottom: 1px solid black;}");

    QHeaderView* v = verticalHeader();
    v->setFixedWidth(1);
    v->setStyleSheet("QHeaderView::section{border-right: 1px solid black;}");
    v->setDefaultSectionSize(30);
    v->setSectionResizeMode(QHeaderView::Fixed);
    resizeColumnsToContents();
}

void ui_list_table_t::set_ranges(const ui_list_ranges_t& ranges)
{
    m_ranges = ranges;
    for (int r = 0; r < rowCount(); ++r) {
        _apply_ranges(r);
    }
}

void ui_list_table_t::set_extended(bool extended)
{
    for (int c = COL_DELAY; c <= COL_FSLOPE; ++c) {
        setColumnHidden(c, !extended);
    }
}

void ui_list_table_t::set_onpc(bool onpc)
{
    m_onpc = onpc;
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = COL_DELAY; c <= COL_FSLOPE; ++c) {
            if (QWidget* w = cellWidget(r, c)) {
                w->setEnabled(!onpc);
            }
        }
    }
}

void ui_list_table_t::set_slope_unit(const QString& unit)
{
    setHorizontalHeaderItem(COL_RSLOPE, new QTableWidgetItem(QString("Rslope(%1)").arg(unit)));
    setHorizontalHeaderItem(COL_FSLOPE, new QTableWidgetItem(QString("Fslope(%1)").arg(unit)));
}

QWidget* ui_list_table_t::_new_wrapper()
{
    // Made inside the viewport, where the cell ends up: a widget moved into
    // another parent has its palette and font resolved a second time.
    auto* wrapper = new QWidget(viewport());
    auto* layout = new QHBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    return wrapper;
}

QWidget* ui_list_table_t::_place(QWidget* w)
{
    QWidget* wrapper = w->parentWidget();
    w->setObjectName(cell_name);
    wrapper->layout()->addWidget(w);
    return wrapper;
}

QWidget* ui_list_table_t::cell(int row, int column) const
{
    QWidget* wrapper = cellWidget(row, column);
    return wrapper == nullptr ? nullptr : wrapper->findChild<QWidget*>(cell_name, Qt::FindDirectChildrenOnly);
}

ui_double_spin_box_t* ui_list_table_t::spin(int row, int column) const
{
    return qobject_cast<ui_double_spin_box_t*>(cell(row, column));
}

ui_combo_box_t* ui_list_table_t::mode_box(int row) const
{
    return qobject_cast<ui_combo_box_t*>(cell(row, COL_MODE));
}

void ui_list_table_t::_select_row_of(QWidget* step_label)
{
    auto* label = qobject_cast<QLabel*>(step_label);
    bool ok = false;
    const int row = label == nullptr ? -1 : label->text().toInt(&ok) - 1;
    if (ok && row >= 0 && row < rowCount()) {
        selectRow(row);
    }
}

void ui_list_table_t::_fill_row(int row)
{
    auto* label = new ui_label_t(QString::number(row + 1), _new_wrapper());
    label->setAlignment(Qt::AlignCenter);
    setCellWidget(row, COL_STEP, _place(label));
    QPointer<QWidget> step_label(label);

    ui_double_spin_box_t* slopes[2] = {nullptr, nullptr};
    for (int c = COL_VOLTAGE; c < COL_COUNT; ++c) {
        if (c == COL_MODE) {
            continue;
        }
        auto* box = new ui_double_spin_box_t(_new_wrapper());
        box->setAlignment(Qt::AlignCenter);
        box->setDecimals(3);
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &ui_list_table_t::data_changed);
        connect(box, &ui_double_spin_box_t::selected, this, [this, step_label] { _select_row_of(step_label); });
        setCellWidget(row, c, _place(box));
        if (c == COL_RSLOPE) {
            slopes[0] = box;
        } else if (c == COL_FSLOPE) {
            slopes[1] = box;
        }
    }
    auto* mode = new ui_combo_box_t(_new_wrapper());
    mode->addItems({"SLOPE", "FAST"});
    mode->setMinimumContentsLength(5);
    mode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ui_list_table_t::data_changed);
    // Only the user's choice switches the slope cells, not a loaded value.
    QPointer<QWidget> rise(slopes[0]);
    QPointer<QWidget> fall(slopes[1]);
    connect(mode, QOverload<int>::of(&QComboBox::activated), mode, [mode, rise, fall](int) {
        const bool slope = mode->currentText() != "FAST";
        for (QWidget* w : {rise.data(), fall.data()}) {
            if (w != nullptr) {
                w->setEnabled(slope);
            }
        }
    });
    setCellWidget(row, COL_MODE, _place(mode));
    if (m_onpc) {
        for (int c = COL_DELAY; c <= COL_FSLOPE; ++c) {
            cellWidget(row, c)->setEnabled(false);
        }
    }
    _apply_ranges(row);
    // Numbers start at 0, raised to the lower end of their range.
    for (int c = COL_VOLTAGE; c < COL_COUNT; ++c) {
        if (ui_double_spin_box_t* box = spin(row, c)) {
            box->setValue(box->minimum());
        }
    }
}

void ui_list_table_t::_apply_ranges(int row)
{
    apply_range(spin(row, COL_VOLTAGE), m_ranges.voltage);
    apply_range(spin(row, COL_CURRENT), m_ranges.current);
    apply_range(spin(row, COL_TIME), m_ranges.time);
    apply_range(spin(row, COL_DELAY), m_ranges.delay);
    apply_range(spin(row, COL_RSLOPE), m_ranges.slope);
    apply_range(spin(row, COL_FSLOPE), m_ranges.slope);
}

void ui_list_table_t::set_row_count(int rows)
{
    rows = std::max(rows, 0);
    const int old = rowCount();
    if (rows == old) {
        return;
    }
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    setRowCount(rows);
    for (int r = old; r < rows; ++r) {
        _fill_row(r);
    }
    setUpdatesEnabled(updates);
}

void ui_list_table_t::insert_default_row(int row)
{
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    _fill_row(row);
}

void ui_list_table_t::_set_step(int row, const cfg_list_step_t& s)
{
    const double values[] = {s.voltage, s.current, s.time, s.delay, s.rise_slope, s.fall_slope};
    const int columns[] = {COL_VOLTAGE, COL_CURRENT, COL_TIME, COL_DELAY, COL_RSLOPE, COL_FSLOPE};
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        if (ui_double_spin_box_t* box = spin(row, columns[i])) {
            box->setValue(values[i]);
        }
    }
    if (ui_combo_box_t* mode = mode_box(row)) {
        mode->setCurrentIndex(s.mode == PLIB_RESPONSE_MODE_FAST ? 1 : 0);
    }
}

bool ui_list_table_t::set_list(const std::vector<cfg_list_step_t>& steps, int min_rows, int max_rows)
{
    const int rows = std::max(static_cast<int>(std::min<std::size_t>(steps.size(), 1u << 30)), min_rows);
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const QSignalBlocker block(this);
    bool ok = rows <= max_rows;
    if (!ok) {
        set_row_count(0);
    } else {
        // Fresh cells: a loaded list starts with every slope cell enabled.
        set_row_count(0);
        set_row_count(rows);
        // The row position is the step number, whatever the source numbered.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            _set_step(static_cast<int>(i), steps[i]);
        }
    }
    setUpdatesEnabled(updates);
    return ok;
}

bool ui_list_table_t::get_list(std::vector<cfg_list_step_t>& steps) const
{
    std::vector<cfg_list_step_t> out;
    out.reserve(static_cast<std::size_t>(rowCount()));
    for (int r = 0; r < rowCount(); ++r) {
        auto* label = qobject_cast<QLabel*>(cell(r, COL_STEP));
        ui_double_spin_box_t* boxes[] = {spin(r, COL_VOLTAGE), spin(r, COL_CURRENT), spin(r, COL_TIME),
                                         spin(r, COL_DELAY),   spin(r, COL_RSLOPE),  spin(r, COL_FSLOPE)};
        ui_combo_box_t* mode = mode_box(r);
        if (label == nullptr || mode == nullptr ||
            std::any_of(std::begin(boxes), std::end(boxes), [](auto* b) { return b == nullptr; })) {
            return false;
        }
        bool ok = false;
        cfg_list_step_t s;
        s.step = label->text().toInt(&ok);
        if (!ok) {
            return false;
        }
        s.voltage = boxes[0]->value();
        s.current = boxes[1]->value();
        s.time = boxes[2]->value();
        s.delay = boxes[3]->value();
        s.rise_slope = boxes[4]->value();
        s.fall_slope = boxes[5]->value();
        s.mode = mode->currentText() == "FAST" ? PLIB_RESPONSE_MODE_FAST : PLIB_RESPONSE_MODE_SLOPE;
        out.push_back(s);
    }
    steps = std::move(out);
    return true;
}

void ui_list_table_t::renumber()
{
    for (int r = 0; r < rowCount(); ++r) {
        if (auto* label = qobject_cast<QLabel*>(cell(r, COL_STEP))) {
            label->setText(QString::number(r + 1));
        }
    }
    emit data_changed();
}
