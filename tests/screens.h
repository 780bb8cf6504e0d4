// Window models on each screen, reached through the model's own operations, for the tests of the model
// and of what is drawn from it.
#pragma once

#include <string>
#include <utility>

#include "build_config.h"
#include "window/layout.h"
#include "window/model.h"

namespace norveth::screens {

using Phase = InstallPhase;

// Link rectangles as the consent text's measuring might give them.
inline const LinkRects links{{250, 204, 350, 224}, {160, 224, 250, 244}, {32, 294, 150, 314}};

inline ReleaseInfo release(std::string version) {
    return {std::move(version), std::string(RELEASE_ORIGIN) + "/installers/norveth.exe", "c2ln"};
}

inline InstallProgress& progress(WindowModel& model) {
    return *std::get<screen::Installing>(model.screen).progress;
}
inline WindowModel preparing() { return {}; }
inline WindowModel ready() {
    WindowModel model;
    (void)handle_event(model, ManifestReady{release("1.2.3")});
    return model;
}
inline WindowModel installing(Phase phase = Phase::Downloading) {
    WindowModel model = ready();
    (void)activate(model, Element::PrimaryButton);
    progress(model).phase = phase;
    return model;
}
inline WindowModel failed() {
    WindowModel model;
    (void)handle_event(model, ManifestFailed{SetupError::ConnectFailed});
    return model;
}

}  // namespace norveth::screens
