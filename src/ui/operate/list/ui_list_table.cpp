/*
 * Keeps one channel's list steps in a vector of rows and shows them in a table whose cells are
 * editing widgets, each inside a centring wrapper and found again by its object name. Cell widgets
 * are made lazily: the resize, show and scroll handlers build only the rows in view, and cell()
 * builds a row on demand. Widget edits write back into the vector through _row_of, which reads the
 * row from the step label's text, so insert and remove must be followed by renumber(). Values
 * entering the vector pass through _fit, so stored numbers match what the spin boxes would hold.
 */
#include "ui/operate/list/ui_list_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>

#include <algorithm>

namespace {

const char* const g_headers[ui_list_table_t::COL_COUNT] = {"Step",  "Voltage(V)", "Current(A)",  "Time(s)",
                                                           "Delay(s)", "Mode",    "Rslope(V/s)", "Fslope(V/s)"};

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
    // The fixed 30-pixel row height below is also what _materialize_visible uses to estimate how
    // many rows fit on a page.
    h->setFixedHeight(40);
    h->setMinimumSectionSize(80);
    h->setDefaultAlignment(Qt::AlignCenter);
    h->setSectionResizeMode(QHeaderView::Stretch);
    h->setStyleSheet("QHeaderView::section{border-bottom: 1px solid black;}");

    QHeaderView* v = verticalHeader();
    // A one-pixel vertical header leaves the step number to the Step column's label.
    v->setFixedWidth(1);
    v->setStyleSheet("QHeaderView::section{border-right: 1px solid black;}");
    v->setDefaultSectionSize(30);
    v->setSectionResizeMode(QHeaderView::Fixed);
    resizeColumnsToContents();
}

void ui_list_table_t::set_ranges(const ui_list_ranges_t& ranges)
{
    // Stored values are fitted again to the new ranges; rows without widgets get the new ranges
    // and values from _show_row when they are first built.
    m_ranges = ranges;
    for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) {
        m_rows[static_cast<std::size_t>(r)].step = _fit(m_rows[static_cast<std::size_t>(r)].step);
        if (has_widgets(r)) {
            _show_row(r);
        }
    }
}

void ui_list_table_t::set_extended(bool extended)
{
    // Columns 4 to 7 are Delay, Mode, Rslope and Fslope.
    for (int c = COL_DELAY; c <= COL_FSLOPE; ++c) {
        setColumnHidden(c, !extended);
    }
}

void ui_list_table_t::set_onpc(bool onpc)
{
    m_onpc = onpc;
    for (int r = 0; r < rowCount(); ++r) {
        // Rows without widgets pick the state up from m_onpc in _make_widgets.
        if (!has_widgets(r)) {
            continue;
        }
        // This range also covers the Mode column, which lies between Delay and Rslope.
        for (int c = COL_DELAY; c <= COL_FSLOPE; ++c) {
            cellWidget(r, c)->setEnabled(!onpc);
        }
    }
}

void ui_list_table_t::set_slope_unit(const QString& unit)
{
    // The table takes ownership of the new header item and deletes the one it replaces.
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
    // The widget must already be a child of a wrapper from _new_wrapper; the object name is what
    // cell() and _show_row search for among the wrapper's direct children.
    QWidget* wrapper = w->parentWidget();
    w->setObjectName(cell_name);
    wrapper->layout()->addWidget(w);
    return wrapper;
}

bool ui_list_table_t::has_widgets(int row) const { return cellWidget(row, COL_STEP) != nullptr; }

QWidget* ui_list_table_t::cell(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= COL_COUNT) {
        return nullptr;
    }
    if (!has_widgets(row)) {
        // Widgets are built even from this const accessor, so a caller can get a cell of a row
        // that has not yet scrolled into view.
        const_cast<ui_list_table_t*>(this)->_make_widgets(row);
    }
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

int ui_list_table_t::_row_of(const QPointer<QWidget>& step_label) const
{
    // A deleted label leaves the QPointer null, giving -1; the label text is 1-based, so "3" maps
    // to row 2 only as long as renumber() has kept the labels in step with row positions.
    auto* label = qobject_cast<QLabel*>(step_label.data());
    bool ok = false;
    const int row = label == nullptr ? -1 : label->text().toInt(&ok) - 1;
    return ok && row >= 0 && row < static_cast<int>(m_rows.size()) ? row : -1;
}

namespace {

// As a three-decimal spin box keeps a value: rounded, then bounded by its
// (equally rounded) range.
double fit(double v, const drv_range_t& r)
{
    // Rounding through text gives exactly what a three-decimal spin box keeps: with range 0 to
    // 30.0004, the value 12.34567 becomes 12.346 and -1 becomes 0; a max below the min is raised
    // to the min, so clamp always gets lo <= hi.
    auto round3 = [](double x) { return QString::number(x, 'f', 3).toDouble(); };
    const double lo = round3(r.min);
    const double hi = std::max(lo, round3(r.max));
    return std::clamp(round3(v), lo, hi);
}

}  // namespace

cfg_list_step_t ui_list_table_t::_fit(cfg_list_step_t s) const
{
    s.voltage = fit(s.voltage, m_ranges.voltage);
    s.current = fit(s.current, m_ranges.current);
    s.time = fit(s.time, m_ranges.time);
    s.delay = fit(s.delay, m_ranges.delay);
    s.rise_slope = fit(s.rise_slope, m_ranges.slope);
    s.fall_slope = fit(s.fall_slope, m_ranges.slope);
    // Any mode other than FAST is stored as SLOPE, matching the two combo items.
    s.mode = s.mode == PLIB_RESPONSE_MODE_FAST ? PLIB_RESPONSE_MODE_FAST : PLIB_RESPONSE_MODE_SLOPE;
    return s;
}

ui_list_table_t::row_t ui_list_table_t::_default_row() const
{
    // Numbers start at 0, raised to the lower end of their range; the mode
    // shows its first item, "SLOPE".
    row_t r;
    // The mode is set first so _fit keeps it as SLOPE.
    r.step.mode = PLIB_RESPONSE_MODE_SLOPE;
    r.step = _fit(r.step);
    return r;
}

void ui_list_table_t::_cell_edited(const QPointer<QWidget>& step_label, int column, double value)
{
    const int row = _row_of(step_label);
    if (row < 0) {
        return;
    }
    // Only the vector is written here; the spin box already shows the value, so nothing is
    // redrawn.
    cfg_list_step_t& s = m_rows[static_cast<std::size_t>(row)].step;
    switch (column) {
    case COL_VOLTAGE: s.voltage = value; break;
    case COL_CURRENT: s.current = value; break;
    case COL_TIME: s.time = value; break;
    case COL_DELAY: s.delay = value; break;
    case COL_RSLOPE: s.rise_slope = value; break;
    case COL_FSLOPE: s.fall_slope = value; break;
    // Step and Mode never reach this switch, and no data_changed is emitted for them.
    default: return;
    }
    emit data_changed();
}

void ui_list_table_t::_mode_edited(const QPointer<QWidget>& step_label, int index)
{
    const int row = _row_of(step_label);
    if (row < 0) {
        return;
    }
    // Index 1 is "FAST" in the combo's item order; any other index is stored as SLOPE.
    m_rows[static_cast<std::size_t>(row)].step.mode = index == 1 ? PLIB_RESPONSE_MODE_FAST : PLIB_RESPONSE_MODE_SLOPE;
    emit data_changed();
}

void ui_list_table_t::_make_widgets(int row)
{
    auto* label = new ui_label_t(QString::number(row + 1), _new_wrapper());
    label->setAlignment(Qt::AlignCenter);
    setCellWidget(row, COL_STEP, _place(label));
    // Lambdas capture the label, not the row number, so an edit still finds its row after rows
    // above it are inserted or removed and the table is renumbered.
    QPointer<QWidget> step_label(label);

    ui_double_spin_box_t* slopes[2] = {nullptr, nullptr};
    for (int c = COL_VOLTAGE; c < COL_COUNT; ++c) {
        if (c == COL_MODE) {
            continue;
        }
        auto* box = new ui_double_spin_box_t(_new_wrapper());
        box->setAlignment(Qt::AlignCenter);
        box->setDecimals(3);
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                [this, step_label, c](double v) { _cell_edited(step_label, c, v); });
        // Clicking into a spin box selects its whole row, which the channel widget uses as the
        // insert and delete position.
        connect(box, &ui_double_spin_box_t::selected, this, [this, step_label] {
            const int r = _row_of(step_label);
            if (r >= 0) {
                selectRow(r);
            }
        });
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
    // This fires on programmatic changes too, but _show_row blocks the combo's signals while it
    // sets the index, so only user choices reach _mode_edited.
    connect(mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, step_label](int index) { _mode_edited(step_label, index); });
    // Only the user's choice switches the slope cells, not a loaded value.
    QPointer<QWidget> rise(slopes[0]);
    QPointer<QWidget> fall(slopes[1]);
    connect(mode, QOverload<int>::of(&QComboBox::activated), this, [this, mode, step_label, rise, fall](int) {
        const bool slope = mode->currentText() != "FAST";
        const int r = _row_of(step_label);
        if (r >= 0) {
            // Kept in the row so that a later _show_row, for example after set_ranges, restores
            // the enabled state.
            m_rows[static_cast<std::size_t>(r)].slope_cells = slope;
        }
        for (QWidget* w : {rise.data(), fall.data()}) {
            if (w != nullptr) {
                w->setEnabled(slope);
            }
        }
    });
    setCellWidget(row, COL_MODE, _place(mode));
    // Mirrors set_onpc for rows built after it was called.
    if (m_onpc) {
        for (int c = COL_DELAY; c <= COL_FSLOPE; ++c) {
            cellWidget(row, c)->setEnabled(false);
        }
    }
    _show_row(row);
}

void ui_list_table_t::_show_row(int row)
{
    const row_t& r = m_rows[static_cast<std::size_t>(row)];
    const cfg_list_step_t& s = r.step;
    // Each spin-box column is paired with its range and, below, with its value in the same order.
    const std::pair<int, const drv_range_t*> ranges[] = {
        {COL_VOLTAGE, &m_ranges.voltage}, {COL_CURRENT, &m_ranges.current}, {COL_TIME, &m_ranges.time},
        {COL_DELAY, &m_ranges.delay},     {COL_RSLOPE, &m_ranges.slope},    {COL_FSLOPE, &m_ranges.slope}};
    const double values[] = {s.voltage, s.current, s.time, s.delay, s.rise_slope, s.fall_slope};
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        auto* box = qobject_cast<ui_double_spin_box_t*>(
            cellWidget(row, ranges[i].first)->findChild<QWidget*>(cell_name, Qt::FindDirectChildrenOnly));
        // Blocking keeps this refresh from reaching _cell_edited and emitting data_changed; the
        // range is set before the value so the value is not clamped to the previous range.
        const QSignalBlocker block(box);
        box->setRange(ranges[i].second->min, ranges[i].second->max);
        box->setValue(values[i]);
        if (ranges[i].first == COL_RSLOPE || ranges[i].first == COL_FSLOPE) {
            box->setEnabled(r.slope_cells);
        }
    }
    auto* mode = qobject_cast<ui_combo_box_t*>(
        cellWidget(row, COL_MODE)->findChild<QWidget*>(cell_name, Qt::FindDirectChildrenOnly));
    const QSignalBlocker block(mode);
    mode->setCurrentIndex(s.mode == PLIB_RESPONSE_MODE_FAST ? 1 : 0);
}

void ui_list_table_t::_materialize_visible()
{
    if (rowCount() == 0) {
        return;
    }
    // rowAt returns -1 when no row lies under that pixel; the first row then counts from 0.
    const int first = std::max(rowAt(0), 0);
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) {
        // Below the last row, or not laid out yet: as many as could show.
        const int per_page = viewport()->height() / std::max(verticalHeader()->defaultSectionSize(), 1) + 1;
        last = std::min(rowCount() - 1, first + per_page);
    }
    for (int r = first; r <= last; ++r) {
        if (!has_widgets(r)) {
            _make_widgets(r);
        }
    }
}

void ui_list_table_t::resizeEvent(QResizeEvent* event)
{
    ui_table_widget_t::resizeEvent(event);
    _materialize_visible();
}

void ui_list_table_t::showEvent(QShowEvent* event)
{
    ui_table_widget_t::showEvent(event);
    _materialize_visible();
}

void ui_list_table_t::scrollContentsBy(int dx, int dy)
{
    ui_table_widget_t::scrollContentsBy(dx, dy);
    _materialize_visible();
}

void ui_list_table_t::set_row_count(int rows)
{
    rows = std::max(rows, 0);
    if (rows == rowCount()) {
        return;
    }
    // Growing appends default rows; shrinking drops stored values from the end, and setRowCount
    // deletes those rows' widgets.
    m_rows.resize(static_cast<std::size_t>(rows), _default_row());
    setRowCount(rows);
    // A hidden table builds its widgets in showEvent instead.
    if (isVisible()) {
        _materialize_visible();
    }
}

void ui_list_table_t::insert_default_row(int row)
{
    // Row equal to rowCount appends. Widgets are built at once so the caller can select the row;
    // the labels below keep their old numbers until renumber().
    row = std::clamp(row, 0, rowCount());
    m_rows.insert(m_rows.begin() + row, _default_row());
    insertRow(row);
    _make_widgets(row);
}

void ui_list_table_t::remove_row(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    // The vector and the table rows are removed together so indexes stay aligned.
    m_rows.erase(m_rows.begin() + row);
    removeRow(row);
    if (isVisible()) {
        _materialize_visible();
    }
}

bool ui_list_table_t::set_list(const std::vector<cfg_list_step_t>& steps, int min_rows, int max_rows)
{
    // The size is capped before the int cast so a huge vector cannot overflow; 3 steps with
    // min_rows 1 give 3 rows, no steps give one default row, and 60 steps with max_rows 50 leave
    // an empty table and return false.
    const int rows = std::max(static_cast<int>(std::min<std::size_t>(steps.size(), 1u << 30)), min_rows);
    const bool ok = rows <= max_rows;
    // Fresh rows: a loaded list starts with every slope cell enabled.
    setRowCount(0);
    m_rows.clear();
    if (ok) {
        m_rows.reserve(static_cast<std::size_t>(rows));
        // The row position is the step number, whatever the source numbered.
        for (const cfg_list_step_t& s : steps) {
            row_t r;
            r.step = _fit(s);
            m_rows.push_back(r);
        }
        m_rows.resize(static_cast<std::size_t>(rows), _default_row());
        setRowCount(rows);
        if (isVisible()) {
            _materialize_visible();
        }
    }
    return ok;
}

bool ui_list_table_t::get_list(std::vector<cfg_list_step_t>& steps) const
{
    std::vector<cfg_list_step_t> out;
    out.reserve(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        cfg_list_step_t s = m_rows[i].step;
        // Step numbers are taken from row position, ignoring what the stored step held.
        s.step = static_cast<std::int32_t>(i + 1);
        out.push_back(s);
    }
    steps = std::move(out);
    return true;
}

void ui_list_table_t::renumber()
{
    for (int r = 0; r < rowCount(); ++r) {
        if (has_widgets(r)) {
            // Rows without widgets need nothing, since _make_widgets labels each row with row + 1
            // when it is built.
            if (auto* label = qobject_cast<QLabel*>(cell(r, COL_STEP))) {
                label->setText(QString::number(r + 1));
            }
        }
    }
    // Emitted even when no number changed, so every row-count change marks the list as edited.
    emit data_changed();
}
