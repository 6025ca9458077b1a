#pragma once

#include <QDialog>

#include "ozfc_global.h"

class OzWidgetHelper;

// The framework's dialog base. Its window object (widgetHelper()) sets titles and keeps the frame
// geometry; a language change calls retranslate(); exec() and show() call updateUiState() first.
class OZFC_EXPORT OzDialog : public QDialog {
    Q_OBJECT

public:
    explicit OzDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~OzDialog() override;

    // Modal run; non-zero when the dialog was accepted.
    int exec() override;
    // Modeless.
    void show();

    // Fits the dialog to its contents after texts changed, within its minimum and maximum size.
    void adjustSizeV2();

    // Whether the user may resize the dialog; turning it off fixes the current size.
    void setSizingEnabled(bool enabled);
    bool sizingEnabled() const { return m_sizingEnabled; }

    OzWidgetHelper* widgetHelper() const { return m_helper; }

public slots:
    void accept() override;
    void reject() override;
    // Hooks for subclasses: refresh enabled states, and re-apply translated texts.
    virtual void updateUiState();
    virtual void retranslate();

protected:
    void changeEvent(QEvent* event) override;

private:
    OzWidgetHelper* m_helper;
    bool m_sizingEnabled = false;
};
