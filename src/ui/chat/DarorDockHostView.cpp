#include "chat/DarorDockHostView.h"

DarorDockHostView::DarorDockHostView(QWidget* parent) : QWidget(parent) {}
