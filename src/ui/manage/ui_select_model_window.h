/*
 * Declares the model picker: a series combo box above a stack of model-button pages, one page per
 * series. Choosing a series switches the page through series_change, and a click on a model button
 * comes out as selected_model with that model's id.
 */
#pragma once

#include "ui/ui_metatypes.h"

#include <QFrame>
#include <QMap>

#include <vector>

class QButtonGroup;
class QStackedLayout;
class ui_combo_box_t;
class ui_label_t;

// One page of model buttons per series, four to a row.
class ui_manage_model_widget_t : public QFrame {
    Q_OBJECT
public:
    ui_manage_model_widget_t(const std::vector<plib_kvr_series_t>& series, QWidget* parent = nullptr);

    QButtonGroup* button_group() const { return m_group; }
    plib_kvr_series_t current_series() const;

public slots:
    void set_current_series(plib_kvr_series_t series);

signals:
    void clicked_model(plib_kvr_model_t model);

private:
    QWidget* _build_page(plib_kvr_series_t series);

    static constexpr int columns = 4;
    QButtonGroup* m_group = nullptr;
    QStackedLayout* m_stack = nullptr;
    std::vector<plib_kvr_series_t> m_series;
    // Pages built so far, keyed by series as an int; a missing key means that series' page has not
    // been built yet.
    QMap<int, QWidget*> m_pages;
};

class ui_select_model_window_t : public QFrame {
    Q_OBJECT
public:
    explicit ui_select_model_window_t(QWidget* parent = nullptr);

    ui_combo_box_t* series_box() const { return m_series_box; }
    ui_manage_model_widget_t* model_widget() const { return m_models; }

    // Series shown by combo box entry i.
    static const std::vector<plib_kvr_series_t>& series_order();

signals:
    void series_change(plib_kvr_series_t series);
    void selected_model(plib_kvr_model_t model);

private:
    ui_label_t* m_label = nullptr;
    ui_combo_box_t* m_series_box = nullptr;
    ui_manage_model_widget_t* m_models = nullptr;
};
