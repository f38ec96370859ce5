#pragma once

#include <QWidget>

// The docked buddy's place in the chat panel. (Placeholder until the dock host lands.)
class DarorDockHostView : public QWidget
{
    Q_OBJECT

public:
    explicit DarorDockHostView(QWidget* parent = nullptr);
};
