/*
 * Draws voltage and current curves for the acquisition's channels on one Qwt plot. Current points
 * are multiplied by the ratio volt_div / curr_div, so they share the voltage axis coordinates
 * while the right axis labels them in amperes. Points come either live from the acquisition engine
 * or from a loaded file, and each curve is decimated to about one point per canvas column. The
 * visible window is always five time divisions wide. It follows the newest data until the user
 * drags the canvas. Live updates run fetch, follow, draw, throttled by a single-shot timer.
 */
#include "ui/operate/wave/ui_operate_wave_display_window.h"

#include "acq/acq_main.h"
#include "acq/acq_slice.h"
#include "cfg/cfg_device.h"
#include "ui/mngr/mngr.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWheelEvent>

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>

#include <algorithm>
#include <limits>

namespace {

// The highest point ends at 70 % of the axis (0.7 as the float it was).
constexpr double auto_div_fill = static_cast<double>(0.7f);

// The alpha byte is forced so that stored colours without alpha draw opaque.
QColor rgb_color(std::uint32_t rgb) { return QColor::fromRgb(rgb | 0xFF000000u); }

}  // namespace

// Y values are multiplied by `scale`, so current curves report their bounds in the voltage axis
// units they are drawn in. For example, y from 0 to 2 with scale 2.5 gives a rectangle from 0 to
// 5.
QRectF ui_wave_curve_data_t::boundingRect() const
{
    if (points.empty()) {
        return QRectF(1.0, 1.0, -2.0, -2.0);  // invalid, as Qwt expects for no data
    }
    double x0 = points.front().x, x1 = x0, y0 = points.front().y * scale, y1 = y0;
    for (const ui_wave_point_t& p : points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y * scale);
        y1 = std::max(y1, p.y * scale);
    }
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

// Takes the wave configuration and the acquisition engine from the manager, then delegates to the
// full constructor.
ui_operate_wave_display_window_t::ui_operate_wave_display_window_t(QWidget* parent, mngr_t* mngr,
                                                                   plib_wave_display_mode_t mode,
                                                                   std::uint32_t file_id)
    : ui_operate_wave_display_window_t(parent, mngr->device()->wave(), mngr->acq(), mngr, mode, file_id)
{
}

ui_operate_wave_display_window_t::ui_operate_wave_display_window_t(QWidget* parent, cfg_data_wave_t& cfg,
                                                                   acq_main_t* pacq, mngr_t* mngr,
                                                                   plib_wave_display_mode_t mode,
                                                                   std::uint32_t file_id)
    : QWidget(parent), m_mngr(mngr), m_cfg(cfg), m_pacq(pacq), m_file_id(file_id)
{
    // Channels beyond max_channels are dropped. Every later loop runs over m_ch_num, the number
    // kept.
    m_channels = m_pacq->channels();
    if (m_channels.size() > max_channels) {
        m_channels.resize(max_channels);
    }
    m_ch_num = static_cast<std::int32_t>(m_channels.size());
    m_display_mode = mode;
    m_cfg.set_display_mode(mode);

    m_volt_div = m_cfg.get_volt_div();
    m_curr_div = m_cfg.get_curr_div();
    m_time_div = m_cfg.get_time_div();
    m_time_div_min = m_cfg.get_time_div_range().first;
    m_time_div_max = m_cfg.get_time_div_range().second;
    // The masks start with the low four bits set, and the bit of each channel the configuration
    // marks hidden is cleared.
    m_volt_visible_mask = 0xF;
    m_curr_visible_mask = 0xF;
    for (int k = 0; k < max_channels; ++k) {
        if (!m_cfg.get_volt_visable(k))
            m_volt_visible_mask &= ~(1u << k);
        if (!m_cfg.get_curr_visable(k))
            m_curr_visible_mask &= ~(1u << k);
    }
    // For example, volt_div 2 V and curr_div 0.5 A give a ratio of 4: a current of 0.5 A is drawn
    // at height 2, one division on both axes.
    m_ratio = m_old_ratio = m_volt_div / m_curr_div;
    m_display_start_time = 0;
    // The window opens at time 0 and spans five divisions.
    m_display_end_time = 5 * m_time_div;

    m_volt_request.type = PLIB_SERIES_VOLTAGE;
    m_curr_request.type = PLIB_SERIES_CURRENT;
    for (int k = 0; k < m_ch_num; ++k) {
        // Each request maps a channel to an output vector that the engine fills, so both requests
        // keep pointers into m_volt_out and m_curr_out for the life of the window.
        m_volt_request.vector_map[m_channels[static_cast<std::size_t>(k)]] = &m_volt_out[static_cast<std::size_t>(k)];
        m_curr_request.vector_map[m_channels[static_cast<std::size_t>(k)]] = &m_curr_out[static_cast<std::size_t>(k)];
    }

    _build_plot();

    // Updates are throttled. The first update draws at once and starts the timer; further updates
    // only set m_refresh_pending.
    m_repaint_timer.setSingleShot(true);
    m_repaint_timer.setInterval(min_repaint_ms);
    // When the timer fires with a refresh pending, it refreshes and restarts itself. Otherwise it
    // stays stopped, so the next update_measurement draws immediately.
    connect(&m_repaint_timer, &QTimer::timeout, this, [this] {
        if (m_refresh_pending) {
            m_refresh_pending = false;
            _live_refresh();
            m_repaint_timer.start();
        }
    });
}

void ui_operate_wave_display_window_t::_build_plot()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_plot = new QwtPlot(this);
    layout->addWidget(m_plot);
    m_plot->resize(600, 320);
    m_plot->setTitle("Oscillogram");
    m_plot->setCanvasBackground(QBrush(Qt::black));
    m_plot->enableAxis(QwtPlot::yLeft, true);
    m_plot->enableAxis(QwtPlot::yRight, true);
    m_plot->enableAxis(QwtPlot::xBottom, true);
    m_plot->setAxisTitle(QwtPlot::yLeft, "Voltage (V)");
    m_plot->setAxisTitle(QwtPlot::yRight, "Current (A)");
    m_plot->setAxisTitle(QwtPlot::xBottom, "Time (S)");
    // Each value axis runs from zero over five divisions, with a major tick at each division.
    m_plot->setAxisScale(QwtPlot::yLeft, 0, 5 * m_volt_div, m_volt_div);
    m_plot->setAxisScale(QwtPlot::yRight, 0, 5 * m_curr_div, m_curr_div);
    m_plot->setAxisScale(QwtPlot::xBottom, 0, 5 * m_time_div, m_time_div);
    m_plot->insertLegend(new QwtLegend(), QwtPlot::RightLegend);
    // Reserves room at both ends of the time axis so the first and last labels are not clipped.
    m_plot->axisWidget(QwtPlot::xBottom)->setMinBorderDist(85, 90);
    m_plot->plotLayout()->setAlignCanvasToScales(true);

    auto* grid = new QwtPlotGrid();
    grid->setPen(QColor("#808080"), 0.0, Qt::SolidLine);
    grid->attach(m_plot);

    for (int k = 0; k < m_ch_num; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const QString ch = QString("CH%1").arg(k + 1);
        m_volt_curve[i] = new QwtPlotCurve(ch + " Voltage");
        m_curr_curve[i] = new QwtPlotCurve(ch + " Current");
        m_volt_points[i] = new ui_wave_curve_data_t();
        m_curr_points[i] = new ui_wave_curve_data_t();
        // Current curves start with the current ratio. _set_current_scale keeps the ratio up to
        // date on every draw.
        m_curr_points[i]->scale = m_ratio;
        m_volt_curve[i]->setData(m_volt_points[i]);
        m_curr_curve[i]->setData(m_curr_points[i]);
        for (QwtPlotCurve* c : {m_volt_curve[i], m_curr_curve[i]}) {
            c->setRenderHint(QwtPlotItem::RenderAntialiased, true);
        }
        m_volt_curve[i]->setPen(rgb_color(m_cfg.get_volt_color(k)), 2.0, Qt::SolidLine);
        m_curr_curve[i]->setPen(rgb_color(m_cfg.get_curr_color(k)), 2.0, Qt::SolidLine);
    }
    // Curves attach only after all of them exist; the time ticks are then set for the opening
    // window.
    _attach_visible();
    _update_time_axis();

    // The canvas is filtered for dragging, double clicks and the wheel (see eventFilter).
    m_plot->canvas()->installEventFilter(this);
    m_plot->canvas()->setMouseTracking(false);
}

QStringList ui_operate_wave_display_window_t::legend_titles() const
{
    QStringList out;
    // Only attached curves are listed, in attach order, so hidden curves do not appear.
    for (const QwtPlotItem* item : m_plot->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        out << item->title().text();
    }
    return out;
}

int ui_operate_wave_display_window_t::columns() const
{
    // Before the first layout the canvas has no size yet; the plot's
    // minimum width stands in.
    const int w = m_plot->canvas()->width();
    // Never less than 100, which keeps decimation from running with zero or negative columns.
    return std::max(w, 100);
}

void ui_operate_wave_display_window_t::set_wave_display_mode(plib_wave_display_mode_t mode)
{
    m_display_mode = mode;
    m_cfg.set_display_mode(mode);
}

// Builds the time ticks by hand relative to the window start. With s = 0 and d = 1: major ticks at
// 0 to 5, medium ticks at 0.5, 1.5 and so on to 4.5, and minor ticks a quarter division either
// side of each medium tick (0.25, 0.75, …).
void ui_operate_wave_display_window_t::_update_time_axis()
{
    const double s = m_display_start_time;
    const double d = m_time_div;
    QList<double> ticks[QwtScaleDiv::NTickTypes];
    for (int k = 0; k <= 5; ++k) {
        ticks[QwtScaleDiv::MajorTick] << s + k * d;
    }
    for (int k = 0; k < 5; ++k) {
        const double m = s + (k + 0.5) * d;
        ticks[QwtScaleDiv::MediumTick] << m;
        ticks[QwtScaleDiv::MinorTick] << m - d / 4 << m + d / 4;
    }
    m_plot->setAxisScaleDiv(QwtPlot::xBottom, QwtScaleDiv(s, s + 5 * d, ticks));
}

void ui_operate_wave_display_window_t::_fetch()
{
    if (m_display_mode == PLIB_WAVE_DISPLAY_MODE_FILE) {
        _fetch_file();
    } else {
        _fetch_live();
    }
}

// Both requests use the same window. Here each sample pair holds the value first and the time
// second; the decimator takes time then value, as the file path passes them.
void ui_operate_wave_display_window_t::_fetch_live()
{
    // Never waits for an instrument: the engine answers slices from what it
    // has stored, and only the visible window is copied.
    m_volt_request.start_time = m_curr_request.start_time = m_display_start_time;
    m_volt_request.end_time = m_curr_request.end_time = m_display_end_time;
    m_pacq->get_latest_vector(m_volt_request);
    // The total time is taken from the voltage request only.
    m_total_time = m_volt_request.total_time;
    m_pacq->get_latest_vector(m_curr_request);
    const int cols = columns();
    for (int k = 0; k < m_ch_num; ++k) {
        const auto i = static_cast<std::size_t>(k);
        for (auto [out, data] : {std::pair{&m_volt_out[i], m_volt_points[i]}, std::pair{&m_curr_out[i], m_curr_points[i]}}) {
            const plib_sample_vector_t& v = *out;
            data->points.clear();
            ui_wave_decimate(
                0, v.size(), [&](std::size_t j) { return v[j].second; }, [&](std::size_t j) { return v[j].first; },
                m_display_start_time, m_display_end_time, cols, data->points);
        }
    }
}

// Reads the loaded file with times relative to its first sample, and decimates only the rows that
// fall in the window.
void ui_operate_wave_display_window_t::_fetch_file()
{
    // With a missing or empty file the curves keep whatever points they had.
    const acq_loaded_file_t* f = m_cfg.get_load_file(m_file_id);
    if (f == nullptr || f->rows() == 0) {
        return;
    }
    const std::size_t n = f->rows();
    // Span from the first to the last sample, used by _follow.
    m_total_time = f->time[n - 1] - f->time[0];
    // The engine's window rule (newest sample inside the window left out),
    // read straight from the file's arrays: nothing is copied but what is
    // drawn.
    const double t0 = f->time[0];
    // The first row at or after the window start, measured from the file's first time.
    const std::size_t s = acq_first_true(0, n, f->monotonic,
                                         [&](std::size_t j) { return f->time[j] - t0 >= m_display_start_time; });
    if (s == n) {
        return;  // beyond the data: the curves keep their points
    }
    const double ts = f->time[s];
    const double span = m_display_end_time - m_display_start_time;
    // For example, with times 0, 1, 2, 3, 4 and a window from 1 to 3: s = 1, e = 3, stop = 2. A
    // window that runs past the data gives e = 5 and stop = 4.
    const std::size_t e = acq_first_true(s, n, f->monotonic, [&](std::size_t j) { return f->time[j] - ts >= span; });
    const std::size_t stop = e == n ? n - 1 : (e > 0 ? e - 1 : 0);
    const int cols = columns();
    const auto file_channels = static_cast<int>(f->volt.size());
    for (int k = 0; k < m_ch_num; ++k) {
        const auto i = static_cast<std::size_t>(k);
        m_volt_points[i]->points.clear();
        m_curr_points[i]->points.clear();
        // Channels the file lacks, and empty ranges, are left with no points.
        if (k >= file_channels || stop <= s) {
            continue;
        }
        auto time_at = [&](std::size_t j) { return f->time[j] - t0; };
        const std::vector<double>& volt = f->volt[i];
        const std::vector<double>& curr = f->curr[i];
        ui_wave_decimate(
            s, stop, time_at, [&](std::size_t j) { return volt[j]; }, m_display_start_time, m_display_end_time, cols,
            m_volt_points[i]->points);
        ui_wave_decimate(
            s, stop, time_at, [&](std::size_t j) { return curr[j]; }, m_display_start_time, m_display_end_time, cols,
            m_curr_points[i]->points);
    }
}

void ui_operate_wave_display_window_t::_draw()
{
    // The ratio goes into the current curves before replot, so a changed division is drawn at
    // once.
    _set_current_scale();
    m_plot->replot();
}

void ui_operate_wave_display_window_t::_set_current_scale()
{
    for (int k = 0; k < m_ch_num; ++k) {
        m_curr_points[static_cast<std::size_t>(k)]->scale = m_ratio;
    }
}

void ui_operate_wave_display_window_t::_follow()
{
    // Once data reaches the window end, the window jumps unless the user holds it. For example,
    // total 10 s and 1 s/div give a window of 7 to 12 s.
    if (!m_hold && m_total_time >= m_display_end_time) {
        m_display_end_time = m_total_time + 2;
        m_display_start_time = m_display_end_time - 5 * m_time_div;
        _update_time_axis();
        _fetch();  // the points of the window just moved to
    }
}

void ui_operate_wave_display_window_t::_live_refresh()
{
    _fetch();
    _follow();
    _draw();
}

// Called for each new measurement. When the timer is running, the call only marks a refresh as
// pending.
void ui_operate_wave_display_window_t::update_measurement()
{
    if (m_repaint_timer.isActive()) {
        m_refresh_pending = true;
        return;
    }
    _live_refresh();
    m_repaint_timer.start();
}

// Redraws the current window without following the newest data.
void ui_operate_wave_display_window_t::refresh()
{
    _fetch();
    _draw();
}

// Does nothing: live redraws come from update_measurement.
void ui_operate_wave_display_window_t::wave_update_timer_slot() {}

void ui_operate_wave_display_window_t::volt_div_input_change_slot(double value)
{
    // Kept in the settings' range here too: a zero division would make the
    // ratio and the axis meaningless.
    m_cfg.set_volt_div(value);
    // The value is read back from the configuration, so it is the one the configuration keeps.
    m_volt_div = m_cfg.get_volt_div();
    m_plot->setAxisScale(QwtPlot::yLeft, 0, 5 * m_volt_div, m_volt_div);
    m_old_ratio = m_ratio;
    m_ratio = m_volt_div / m_curr_div;
    _draw();
}

void ui_operate_wave_display_window_t::curr_div_input_change_slot(double value)
{
    m_cfg.set_curr_div(value);
    m_curr_div = m_cfg.get_curr_div();
    m_plot->setAxisScale(QwtPlot::yRight, 0, 5 * m_curr_div, m_curr_div);
    m_old_ratio = m_ratio;
    m_ratio = m_volt_div / m_curr_div;
    _draw();
}

void ui_operate_wave_display_window_t::time_div_input_change_slot(double value)
{
    const double old = m_time_div;
    m_cfg.set_time_div(value);
    m_time_div = m_cfg.get_time_div();
    // The window keeps its start, and its end moves by the change in width. For example, going
    // from 1 to 2 s/div moves the end from 5 to 10.
    m_display_end_time = m_display_end_time - 5 * old + 5 * m_time_div;
    _update_time_axis();
    // The window changed, so the points are fetched again, not just redrawn.
    refresh();
}

double ui_operate_wave_display_window_t::_largest(bool volt) const
{
    // Stays at minus infinity when no curve has points; callers treat that as no data.
    double best = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < m_ch_num; ++k) {
        const ui_wave_curve_data_t* d = (volt ? m_volt_points : m_curr_points)[static_cast<std::size_t>(k)];
        for (const ui_wave_point_t& p : d->points) {
            best = std::max(best, p.y);  // raw values: currents before the ratio
        }
    }
    return best;
}

void ui_operate_wave_display_window_t::volt_auto_div_button_slot()
{
    const double top = _largest(true);
    if (!(top > 0)) {
        return;  // no data (or nothing above zero): the division stays
    }
    // For example, a highest value of 7 V gives 7 / 0.7 / 5 = 2 V/div, so five divisions reach 10
    // V and the peak sits at 70 % of the axis.
    volt_div_input_change_slot(top / auto_div_fill / 5);
    emit volt_div_change_signal(m_volt_div);
}

void ui_operate_wave_display_window_t::curr_auto_div_button_slot()
{
    const double top = _largest(false);
    if (!(top > 0)) {
        return;
    }
    curr_div_input_change_slot(top / auto_div_fill / 5);
    emit curr_div_change_signal(m_curr_div);
}

void ui_operate_wave_display_window_t::time_auto_div_button_slot()
{
    // Announced first so the division input shows the default, then applied here.
    emit time_div_change_signal(m_time_div_default);
    time_div_input_change_slot(m_time_div_default);
}

void ui_operate_wave_display_window_t::_attach_visible()
{
    for (int k = 0; k < m_ch_num; ++k) {
        const auto i = static_cast<std::size_t>(k);
        // Every curve is detached first, so attaching again rebuilds the plot's item order.
        m_volt_curve[i]->detach();
        m_curr_curve[i]->detach();
    }
    // Channel by channel, voltage then current: the legend keeps that order.
    for (int k = 0; k < m_ch_num; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (m_volt_visible_mask & (1u << k))
            m_volt_curve[i]->attach(m_plot);
        if (m_curr_visible_mask & (1u << k))
            m_curr_curve[i]->attach(m_plot);
    }
}

void ui_operate_wave_display_window_t::volt_curr_curve_visible_check_box_change_slot(int ch, int item, int state)
{
    // Channels up to max_channels are accepted; _attach_visible only touches the first m_ch_num.
    if (ch < 0 || ch >= max_channels) {
        return;
    }
    // Any item other than 0 selects the current mask.
    std::uint32_t& mask = item == 0 ? m_volt_visible_mask : m_curr_visible_mask;
    // Other items, and a partially checked state, leave the masks unchanged but still attach again
    // and replot.
    if (item == 0 || item == 1) {
        if (state == Qt::Checked)
            mask |= 1u << ch;
        else if (state == Qt::Unchecked)
            mask &= ~(1u << ch);
    }
    _attach_visible();
    m_plot->replot();
}

void ui_operate_wave_display_window_t::volt_curr_curve_color_change_slot(int ch, int item)
{
    // The pen colour is read from the configuration, which the row has already updated.
    if (ch >= 0 && ch < m_ch_num) {
        const auto i = static_cast<std::size_t>(ch);
        if (item == 0)
            m_volt_curve[i]->setPen(rgb_color(m_cfg.get_volt_color(ch)), 2.0, Qt::SolidLine);
        else if (item == 1)
            m_curr_curve[i]->setPen(rgb_color(m_cfg.get_curr_color(ch)), 2.0, Qt::SolidLine);
    }
    m_plot->replot();
}

void ui_operate_wave_display_window_t::clear_button_slot()
{
    if (ui_dialog::question(this, "Warnning!", "Are you sure you want to clear waveform data?")) {
        clear_wave_data_slot();
    }
}

void ui_operate_wave_display_window_t::clear_wave_data_slot()
{
    // The engine's clear waits behind a step that may be talking to the
    // instrument: it goes to the instrument's worker.
    if (m_mngr != nullptr) {
        // With a manager, the engine's clear is queued to the instrument's worker and the window
        // refreshes once that has run. Without one, the configuration is cleared directly.
        ui_panel_call::run(
            m_mngr, this, [](mngr_t* m) { m->device()->wave().clear(); }, [this] { refresh(); });
    } else {
        m_cfg.clear();
    }
    // The window and the local points are reset at once, without waiting for the queued clear.
    m_display_start_time = 0;
    m_display_end_time = 5 * m_time_div;
    _update_time_axis();
    for (int k = 0; k < m_ch_num; ++k) {
        const auto i = static_cast<std::size_t>(k);
        m_volt_points[i]->points.clear();
        m_curr_points[i]->points.clear();
        m_volt_out[i].clear();
        m_curr_out[i].clear();
    }
    m_total_time = 0;
    m_plot->replot();
}

void ui_operate_wave_display_window_t::display_specified_load_file_wave_slot(std::uint32_t file_id)
{
    m_file_id = file_id;
    // Switching to file mode comes before the clear, so the refresh after it reads the chosen
    // file.
    set_wave_display_mode(PLIB_WAVE_DISPLAY_MODE_FILE);
    clear_wave_data_slot();
    // A file shows at once, also when no instrument sends measurements.
    refresh();
}

void ui_operate_wave_display_window_t::wave_vector_buff_full_process()
{
    ui_dialog::warning(this, "Warnning!",
                       "The waveform data buffer is full and the waveform is no longer updated! Please manually "
                       "click the clear button to clear the buffer.");
}

// A left press records the anchor point and window. Dragging pans the window and holds it; a
// double click releases the hold and restores the default division. The wheel changes the division
// by one step within its range. Events that are handled are consumed.
bool ui_operate_wave_display_window_t::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_plot->canvas()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            QApplication::setOverrideCursor(QCursor(Qt::ClosedHandCursor));
            m_pressed = true;
            // The press position is kept in whole pixels.
            m_press_x = static_cast<std::int32_t>(std::lround(e->localPos().x()));
            m_press_y = static_cast<std::int32_t>(std::lround(e->localPos().y()));
            m_press_start_time = m_display_start_time;
            m_press_end_time = m_display_end_time;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_pressed) {
            m_pressed = false;
            QApplication::restoreOverrideCursor();
            return true;
        }
        break;
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if ((e->buttons() & Qt::LeftButton) && m_pressed) {
            // Dragging holds the window, so _follow stops moving it while new data arrives.
            m_hold = true;
            const int w = std::max(1, m_plot->canvas()->width());
            // The canvas width covers five divisions. For example, at 500 px and 1 s/div, dragging
            // 100 px to the right shifts the window 1 s earlier.
            const double shift = (e->localPos().x() - m_press_x) * (5 * m_time_div) / w;
            m_display_start_time = m_press_start_time - shift;
            m_display_end_time = m_press_end_time - shift;
            // Applying the same division recomputes the axis and fetches the panned window.
            time_div_input_change_slot(m_time_div);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            m_hold = false;
            // The default division is applied to the current start, and the window follows again
            // because the hold is released.
            time_div_input_change_slot(m_time_div_default);
            emit time_div_change_signal(m_time_div_default);
            return true;
        }
        break;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        const int delta = e->angleDelta().y();
        double t = m_time_div;
        // A delta below 1, zero included, shrinks the division by one, not going under the
        // minimum; anything else grows it by one, not going over the maximum.
        if (delta < 1)
            t = std::max(t - 1, m_time_div_min);
        else
            t = std::min(t + 1, m_time_div_max);
        // The new division is announced before it is applied, even when the clamp leaves it
        // unchanged.
        emit time_div_change_signal(t);
        time_div_input_change_slot(t);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
