#pragma once

#include <QString>
#include <functional>

#include <QCoroTask>

#include "integrations/CalendarEntity.h"

// Asks the user whether the companion may read and write that kind of calendar data kept under `folder`; true
// grants it.
using CalendarAccessPrompter = std::function<QCoro::Task<bool>(CalendarEntity entity, QString folder)>;
