#pragma once

#include "memory/SavePanel.h"

// The desktop's save dialog, modal for the whole application, opened without a nested event loop.
class FileDialogSavePanel : public SavePanel
{
public:
    QCoro::Task<std::optional<QString>> chooseSaveLocation(QString proposedName) override;
};
