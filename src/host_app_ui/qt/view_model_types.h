#pragma once

namespace norvane {

// Makes the view-model bindings known to QML as uncreatable types of `Norvane.ViewModels 1.0`, so
// that views can name them in property declarations; instances come from C++.
void registerViewModelQmlTypes();

}  // namespace norvane
