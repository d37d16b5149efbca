/*
 * Each wrapper fixes defaults in its constructor. Heights are 22 for the combo box and line edit,
 * 24 for the spin boxes and radio button, 28 for the label and push button, 12 for the progress
 * bar and 44 for the text edit. The spin boxes and progress bar also get ranges. Only the combo
 * box adds data, an integer tag, and only the double spin box adds a signal, selected on focus.
 * The check box, group box, list, table and tree wrappers just forward their constructors.
 */
#pragma once
// Thin wrappers over the Qt widgets: every widget of a kind gets the same
// fixed height and defaults, so the style sheet gives one uniform look.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

class ui_check_box_t : public QCheckBox {
    Q_OBJECT
public:
    explicit ui_check_box_t(QWidget* parent = nullptr) : QCheckBox(parent) {}
    explicit ui_check_box_t(const QString& text, QWidget* parent = nullptr) : QCheckBox(text, parent) {}
};

// The tag is stored and returned untouched; nothing in this class reads it.
class ui_combo_box_t : public QComboBox {
    Q_OBJECT
public:
    explicit ui_combo_box_t(QWidget* parent = nullptr) : QComboBox(parent) { setFixedHeight(22); }
    int tag() const { return m_tag; }
    void set_tag(int tag) { m_tag = tag; }

private:
    // Reads 0 until set_tag is called.
    int m_tag = 0;
};

class ui_double_spin_box_t : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit ui_double_spin_box_t(QWidget* parent = nullptr) : QDoubleSpinBox(parent)
    {
        setFixedHeight(24);
        // Three decimals and a maximum of 10000; the minimum stays at QDoubleSpinBox's default of
        // 0.
        setDecimals(3);
        setMaximum(10000);
    }

signals:
    void selected();

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // The base handler runs first, so the box already has focus when selected is emitted; it
        // fires on every focus gain, whether by mouse or keyboard.
        QDoubleSpinBox::focusInEvent(event);
        emit selected();
    }
};

class ui_group_box_t : public QGroupBox {
    Q_OBJECT
public:
    explicit ui_group_box_t(QWidget* parent = nullptr) : QGroupBox(parent) {}
    explicit ui_group_box_t(const QString& title, QWidget* parent = nullptr) : QGroupBox(title, parent) {}
};

class ui_label_t : public QLabel {
    Q_OBJECT
public:
    explicit ui_label_t(QWidget* parent = nullptr) : QLabel(parent) { setFixedHeight(28); }
    explicit ui_label_t(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) { setFixedHeight(28); }
};

class ui_line_edit_t : public QLineEdit {
    Q_OBJECT
public:
    explicit ui_line_edit_t(QWidget* parent = nullptr) : QLineEdit(parent) { setFixedHeight(22); }
    explicit ui_line_edit_t(const QString& text, QWidget* parent = nullptr) : QLineEdit(text, parent) { setFixedHeight(22); }
};

class ui_list_widget_t : public QListWidget {
    Q_OBJECT
public:
    explicit ui_list_widget_t(QWidget* parent = nullptr) : QListWidget(parent) {}
};

class ui_progress_bar_t : public QProgressBar {
    Q_OBJECT
public:
    explicit ui_progress_bar_t(QWidget* parent = nullptr) : QProgressBar(parent)
    {
        setFixedHeight(12);
        // Progress values are percentages from 0 to 100.
        setRange(0, 100);
    }
};

class ui_push_button_t : public QPushButton {
    Q_OBJECT
public:
    explicit ui_push_button_t(QWidget* parent = nullptr) : QPushButton(parent) { setFixedHeight(28); }
    explicit ui_push_button_t(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) { setFixedHeight(28); }
    ui_push_button_t(const QIcon& icon, const QString& text, QWidget* parent = nullptr) : QPushButton(icon, text, parent)
    {
        setFixedHeight(28);
    }
};

class ui_radio_button_t : public QRadioButton {
    Q_OBJECT
public:
    explicit ui_radio_button_t(QWidget* parent = nullptr) : QRadioButton(parent) { setFixedHeight(24); }
    explicit ui_radio_button_t(const QString& text, QWidget* parent = nullptr) : QRadioButton(text, parent) { setFixedHeight(24); }
};

class ui_spin_box_t : public QSpinBox {
    Q_OBJECT
public:
    explicit ui_spin_box_t(QWidget* parent = nullptr) : QSpinBox(parent)
    {
        setFixedHeight(24);
        // A fixed width of 60 and a maximum of 9999, with the minimum left at QSpinBox's default
        // of 0.
        setFixedWidth(60);
        setMaximum(9999);
    }
};

class ui_table_widget_t : public QTableWidget {
    Q_OBJECT
public:
    explicit ui_table_widget_t(QWidget* parent = nullptr) : QTableWidget(parent) {}
    ui_table_widget_t(int rows, int columns, QWidget* parent = nullptr) : QTableWidget(rows, columns, parent) {}
};

class ui_text_edit_t : public QTextEdit {
    Q_OBJECT
public:
    explicit ui_text_edit_t(QWidget* parent = nullptr) : QTextEdit(parent) { setFixedHeight(44); }
    explicit ui_text_edit_t(const QString& text, QWidget* parent = nullptr) : QTextEdit(text, parent) { setFixedHeight(44); }
};

class ui_tree_widget_t : public QTreeWidget {
    Q_OBJECT
public:
    explicit ui_tree_widget_t(QWidget* parent = nullptr) : QTreeWidget(parent) {}
};
