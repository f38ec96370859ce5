#pragma once

#include <QWidget>

// The pet window: frameless, see-through, above other windows, on every workspace, never focused, out of the
// taskbar and of window cycling.
class DarorWindow : public QWidget
{
    Q_OBJECT

public:
    explicit DarorWindow(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_pinnedSinceShow = false;
};
