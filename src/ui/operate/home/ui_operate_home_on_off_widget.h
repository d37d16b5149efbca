#pragma once
// "Output State": switches every output of the instrument at once.

#include "ui/ui_metatypes.h"

#include <QGroupBox>

class QButtonGroup;
class mngr_t;
class ui_radio_button_t;

class ui_operate_home_on_off_widget_t : public QGroupBox {
    Q_OBJECT
public:
    ui_operate_home_on_off_widget_t(QWidget* parent, mngr_t* mngr);

    // Selects the button of `state` without any call.
    void show_state(plib_switch_t state);
    QButtonGroup* button_group() const { return m_group; }

signals:
    void output_state_changed(plib_switch_t stat);

private:
    void _on_pressed(int id);

    mngr_t* m_mngr;
    ui_radio_button_t* m_all_on = nullptr;
    ui_radio_button_t* m_all_off = nullptr;
    QButtonGroup* m_group = nullptr;
};
