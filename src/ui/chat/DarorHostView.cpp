#include "chat/DarorHostView.h"

#include <QPointer>

#include "chat/ChatOverlayModel.h"
#include "chat/DarorDockHostView.h"

namespace DarorHostView {

DarorDockHostView* make(ChatOverlayModel* model, std::function<void()> onPet, QWidget* parent,
                        const MonotonicClock& clock)
{
    auto* host = new DarorDockHostView(parent, clock);
    host->onPet = std::move(onPet);
    const QPointer<ChatOverlayModel> weakModel(model);
    // A host in no window reports an empty rectangle; it never overwrites the last good one.
    host->onScreenRectChange = [weakModel](const QRect& rect) {
        if (rect.width() > 1 && weakModel)
            weakModel->dockScreenRect = rect;
    };
    const QPointer<DarorDockHostView> weakHost(host);
    host->onDetach = [weakModel, weakHost] {
        if (weakModel && weakModel->hostView.data() == weakHost.data())
            weakModel->hostView = nullptr;
    };
    if (model)
        model->hostView = host;
    return host;
}

} // namespace DarorHostView
