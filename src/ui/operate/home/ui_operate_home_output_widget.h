#pragma once
// "Work Mode": how the instrument, or a group of instruments, is combined.

#include "ui/ui_metatypes.h"

#include <QGroupBox>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class mngr_t;
class ui_device_mngr_t;

// The work modes a model offers, in the order its box shows them.
std::vector<std::pair<QString, plib_out_mode_t>> ui_home_work_modes(const std::string& model);

class ui_operate_home_output_widget_t : public QGroupBox {
    Q_OBJECT
public:
    ui_operate_home_output_widget_t(QWidget* parent, ui_device_mngr_t* device_mngr);

    QButtonGroup* button_group() const { return m_group; }
    // Selects the stored work mode's button.
    void sync();

private:
    void _on_pressed(int id);
    void _on_released(int id);
    bool _session_open() const;

    ui_device_mngr_t* m_device_mngr;
    mngr_t* m_mngr;
    QButtonGroup* m_group = nullptr;
};
