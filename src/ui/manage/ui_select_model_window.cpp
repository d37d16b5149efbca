/*
 * Shows a combo box of series above a stack of model-button pages, one page per series. Each page
 * is built the first time its series is shown. All buttons share one QButtonGroup, with each
 * model's id as the button id, so a click on any page comes out as clicked_model and then as
 * selected_model. A combo box index is mapped to a series through series_order, and series_change
 * switches the stacked page.
 */
#include "ui/manage/ui_select_model_window.h"

#include "ui/widget/ui_widget.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

ui_manage_model_widget_t::ui_manage_model_widget_t(const std::vector<plib_kvr_series_t>& series, QWidget* parent)
    : QFrame(parent), m_group(new QButtonGroup(this)), m_stack(new QStackedLayout(this))
{
    // Only the first page is built now; the others when first shown, which
    // keeps start-up short.
    m_series = series;
    // With an empty list no page is built, and current_series gives PLIB_KVR_SERIES_NONE.
    if (!series.empty()) {
        set_current_series(series.front());
    }
    connect(m_group, &QButtonGroup::idClicked, this,
            [this](int id) { emit clicked_model(static_cast<plib_kvr_model_t>(id)); });
}

QWidget* ui_manage_model_widget_t::_build_page(plib_kvr_series_t series)
{
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    std::map<plib_kvr_model_t, std::string> models;
    plib_product_catalogue_t::instance().models_of(series, models);
    int i = 0;
    // The map yields models in id order. Button i goes to row i / 4 and column 1 + i % 4; for
    // example, the sixth button (i = 5) lands at row 1, column 2.
    for (const auto& [id, name] : models) {
        auto* b = new ui_push_button_t(QString::fromStdString(name), page);
        b->setFixedSize(120, 40);
        // The model id becomes the button id, which is how idClicked reports the model.
        m_group->addButton(b, static_cast<int>(id));
        grid->addWidget(b, i / columns, 1 + i % columns);
        ++i;
    }
    // Rounds up to the row below the last button; for example, 6 models give (6 + 3) / 4 = 2. The
    // empty widgets and stretches there and in columns 0 and 5 keep the buttons centred at the
    // top.
    const int last_row = (i + columns - 1) / columns;
    grid->addWidget(new QWidget(page), last_row, 0);
    grid->addWidget(new QWidget(page), last_row, columns + 1);
    grid->setRowStretch(last_row, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(columns + 1, 1);
    return page;
}

plib_kvr_series_t ui_manage_model_widget_t::current_series() const
{
    // Finds the series by its page widget; if no page is current, it gives PLIB_KVR_SERIES_NONE.
    return static_cast<plib_kvr_series_t>(m_pages.key(m_stack->currentWidget(), PLIB_KVR_SERIES_NONE));
}

void ui_manage_model_widget_t::set_current_series(plib_kvr_series_t series)
{
    QWidget* page = m_pages.value(series, nullptr);
    if (page == nullptr) {
        // A series that is not in the list given to the constructor is ignored, and the current
        // page stays.
        if (std::find(m_series.begin(), m_series.end(), series) == m_series.end()) {
            return;
        }
        page = _build_page(series);
        m_pages.insert(series, page);
        m_stack->addWidget(page);
    }
    m_stack->setCurrentWidget(page);
}

const std::vector<plib_kvr_series_t>& ui_select_model_window_t::series_order()
{
    // Entry i here must match the i-th name added to the combo box in the constructor.
    static const std::vector<plib_kvr_series_t> order = {
        PLIB_KVR_SERIES_COMMON, PLIB_KVR_SERIES_H000X, PLIB_KVR_SERIES_J000X,
        PLIB_KVR_SERIES_M000X,  PLIB_KVR_SERIES_N000X, PLIB_KVR_SERIES_R000X,
    };
    return order;
}

ui_select_model_window_t::ui_select_model_window_t(QWidget* parent)
    : QFrame(parent),
      m_label(new ui_label_t("Select Series:", this)),
      m_series_box(new ui_combo_box_t(this)),
      m_models(new ui_manage_model_widget_t(series_order(), this))
{
    for (const char* name : {"Common", "H000X", "J000X", "M000X", "N000X", "R000X"}) {
        m_series_box->addItem(name);
    }
    m_series_box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_series_box->setMinimumWidth(100);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_label);
    row->addWidget(m_series_box);
    row->addStretch();
    auto* col = new QVBoxLayout(this);
    col->addStretch();
    col->addLayout(row);
    col->addWidget(m_models);
    col->addStretch();

    connect(m_series_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        // Index -1, which is given when the box is emptied, and any index past the order are
        // ignored.
        if (i >= 0 && i < static_cast<int>(series_order().size())) {
            emit series_change(series_order()[static_cast<size_t>(i)]);
        }
    });
    connect(this, &ui_select_model_window_t::series_change, m_models, &ui_manage_model_widget_t::set_current_series);
    connect(m_models, &ui_manage_model_widget_t::clicked_model, this, &ui_select_model_window_t::selected_model);
}
