#pragma once
// The Wave plot: voltage (left axis) and current (right axis, drawn through
// the volt/ampere ratio) of every channel over time, live from the
// acquisition engine or from a loaded record file.

#include "plib/plib.h"
#include "plib/plib_acq.h"
#include "ui/operate/wave/ui_wave_decimate.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <qwt_series_data.h>

#include <array>
#include <cstdint>
#include <vector>

class QwtPlot;
class QwtPlotCurve;
class mngr_t;
class cfg_data_wave_t;
class acq_main_t;

// A curve's points as the plot keeps them (decimated, raw values); y is
// multiplied by `scale` when drawn, which is how currents follow the
// volt/ampere ratio without touching the points.
class ui_wave_curve_data_t : public QwtSeriesData<QPointF> {
public:
    std::vector<ui_wave_point_t> points;
    double scale = 1.0;

    size_t size() const override { return points.size(); }
    QPointF sample(size_t i) const override { return QPointF(points[i].x, points[i].y * scale); }
    QRectF boundingRect() const override;
};

class ui_operate_wave_display_window_t : public QWidget {
    Q_OBJECT
public:
    static constexpr int max_channels = 4;
    // Repaints at most this often, so a burst of notifications costs one.
    static constexpr int min_repaint_ms = 40;

    ui_operate_wave_display_window_t(QWidget* parent, mngr_t* mngr,
                                     plib_wave_display_mode_t mode = PLIB_WAVE_DISPLAY_MODE_LIVE,
                                     std::uint32_t file_id = 0);
    // Over an engine and settings of one's own (benchmarks): without a
    // bundle, the engine's clear is sent directly.
    ui_operate_wave_display_window_t(QWidget* parent, cfg_data_wave_t& cfg, acq_main_t* pacq, mngr_t* mngr,
                                     plib_wave_display_mode_t mode, std::uint32_t file_id);

    void set_wave_display_mode(plib_wave_display_mode_t mode);
    // Live refresh: fetch, follow the newest data unless held, draw.
    void update_measurement();
    // Fetch and draw without following.
    void refresh();

    // State, for the Wave tab and tests.
    QwtPlot* plot() const { return m_plot; }
    QwtPlotCurve* volt_curve(int ch) const { return m_volt_curve[static_cast<std::size_t>(ch)]; }
    QwtPlotCurve* curr_curve(int ch) const { return m_curr_curve[static_cast<std::size_t>(ch)]; }
    double volt_div() const { return m_volt_div; }
    double curr_div() const { return m_curr_div; }
    double time_div() const { return m_time_div; }
    double ratio() const { return m_ratio; }
    double display_start_time() const { return m_display_start_time; }
    double display_end_time() const { return m_display_end_time; }
    double total_time() const { return m_total_time; }
    bool hold() const { return m_hold; }
    int channel_count() const { return m_ch_num; }
    plib_wave_display_mode_t display_mode() const { return m_display_mode; }
    std::uint32_t file_id() const { return m_file_id; }
    // Titles of the attached curves in legend order.
    QStringList legend_titles() const;
    // Pixel columns the curves are thinned to.
    int columns() const;

signals:
    void volt_div_change_signal(double value);
    void curr_div_change_signal(double value);
    void time_div_change_signal(double value);

public slots:
    void wave_update_timer_slot();
    void volt_div_input_change_slot(double value);
    void curr_div_input_change_slot(double value);
    void time_div_input_change_slot(double value);
    void volt_auto_div_button_slot();
    void curr_auto_div_button_slot();
    void time_auto_div_button_slot();
    void volt_curr_curve_visible_check_box_change_slot(int ch, int item, int state);
    void volt_curr_curve_color_change_slot(int ch, int item);
    void clear_button_slot();
    void clear_wave_data_slot();
    void display_specified_load_file_wave_slot(std::uint32_t file_id);
    void wave_vector_buff_full_process();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_plot();
    void _update_time_axis();
    void _fetch();
    void _fetch_live();
    void _fetch_file();
    void _draw();
    void _live_refresh();
    void _follow();
    void _attach_visible();
    void _set_current_scale();
    double _largest(bool volt) const;

    mngr_t* m_mngr;
    cfg_data_wave_t& m_cfg;
    acq_main_t* m_pacq;

    QwtPlot* m_plot = nullptr;
    std::array<QwtPlotCurve*, max_channels> m_volt_curve{};
    std::array<QwtPlotCurve*, max_channels> m_curr_curve{};
    // Owned by the curves.
    std::array<ui_wave_curve_data_t*, max_channels> m_volt_points{};
    std::array<ui_wave_curve_data_t*, max_channels> m_curr_points{};
    plib_latest_vector_msg_t m_volt_request;
    plib_latest_vector_msg_t m_curr_request;
    std::array<plib_sample_vector_t, max_channels> m_volt_out;
    std::array<plib_sample_vector_t, max_channels> m_curr_out;

    double m_volt_div = 5.0;
    double m_curr_div = 1.0;
    double m_time_div = 20.0;
    double m_time_div_min = 5.0;
    double m_time_div_max = 100.0;
    double m_time_div_default = 20.0;
    double m_ratio = 5.0;
    double m_old_ratio = 5.0;
    double m_display_start_time = 0;
    double m_display_end_time = 100;
    double m_press_start_time = 0;
    double m_press_end_time = 0;
    std::int32_t m_press_x = 0;
    std::int32_t m_press_y = 0;
    bool m_pressed = false;
    bool m_hold = false;
    std::int32_t m_ch_num = 0;
    std::vector<plib_ch_t> m_channels;
    plib_wave_display_mode_t m_display_mode = PLIB_WAVE_DISPLAY_MODE_LIVE;
    std::uint32_t m_file_id = 0;
    std::uint32_t m_volt_visible_mask = 0xF;
    std::uint32_t m_curr_visible_mask = 0xF;
    double m_total_time = 0;

    QTimer m_repaint_timer;
    bool m_refresh_pending = false;
};
