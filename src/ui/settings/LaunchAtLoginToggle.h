#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "settings/LoginItemService.h"

class QCheckBox;
class QLabel;

// The launch-at-login switch. It shows the registration as read back from the login items, never the value it
// was turned to, and says under it why a change failed.
class LaunchAtLoginToggle : public QWidget
{
    Q_OBJECT

public:
    explicit LaunchAtLoginToggle(std::shared_ptr<LoginItemService> loginItems, QWidget* parent = nullptr);

    bool enabled() const { return m_enabled; }
    bool needsApproval() const { return m_needsApproval; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QCheckBox* toggle() const { return m_switch; }
    QLabel* note() const { return m_note; }

    void setEnabled(bool enabled);
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    std::shared_ptr<LoginItemService> m_loginItems;
    bool m_enabled = false;
    bool m_needsApproval = false;
    std::optional<QString> m_errorMessage;
    QCheckBox* m_switch = nullptr;
    QLabel* m_note = nullptr;
};
