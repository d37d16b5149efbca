#pragma once
// Two-segment on/off switch; a click on either segment toggles it.

#include <QWidget>

class QGridLayout;
class QPushButton;

class ui_switch_button_t : public QWidget {
    Q_OBJECT
public:
    ui_switch_button_t(const QString& first, const QString& second, QWidget* parent = nullptr);

    int state() const { return m_state; }
    // Mirrors a state that is already stored elsewhere: no signal.
    void set_state_silent(int state);
    void set_state(int state);
    void toggle();

    QPushButton* first_button() const { return m_first; }
    QPushButton* second_button() const { return m_second; }

signals:
    void stateChanged(int state);

private:
    void _show_state();

    QGridLayout* m_layout = nullptr;
    int m_state = 0;
    QPushButton* m_first = nullptr;
    QPushButton* m_second = nullptr;
};
