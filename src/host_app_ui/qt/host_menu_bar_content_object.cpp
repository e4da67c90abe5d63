/*
 * Turns the tray panel's model into cached Qt properties and passes button presses to the
 * callbacks in `Actions`. New state enters through setState(), which stores it in the content
 * object; refresh() then derives the shown values and signals those that differ. `copied` has no
 * field here: its getter asks the content object, whose callback only emits the signal. The button
 * methods set no field themselves, so a new phase shows once setState() brings it.
 */
#include "host_app_ui/qt/host_menu_bar_content_object.h"

#include <utility>

namespace norvane {

namespace {

// The field is stored before the signal goes out, so a slot reading the property back gets the new
// value. Equal values return early: refreshing with the same state and address emits nothing.
template <class T, class Signal>
void publish(HostMenuBarContentObject* object, T& field, T value, Signal signal) {
  if (field == value) return;
  field = std::move(value);
  emit(object->*signal)();
}

}  // namespace

HostMenuBarContentObject::HostMenuBarContentObject(std::shared_ptr<HostMenuBarContent> content,
                                                   Actions actions, QObject* parent)
    : QObject(parent), content_(std::move(content)), actions_(std::move(actions)) {
  content_->setOnCopiedChanged([this] { emit copiedChanged(); });
  refresh();
}

void HostMenuBarContentObject::setState(const HostMenuBarContent::State& state) {
  content_->setState(state);
  refresh();
}

void HostMenuBarContentObject::refresh() {
  const auto& state = content_->state();
  const auto status = HostMenuBarContent::status(state);
  const auto address = content_->lanAddressLine();
  publish(this, phase_, QString::fromStdString(std::string(rawValue(state.phase))),
          &HostMenuBarContentObject::phaseChanged);
  publish(this, headerCaption_, QString::fromStdString(status.headerCaption),
          &HostMenuBarContentObject::headerCaptionChanged);
  publish(this, menuStatusTitle_, QString::fromStdString(status.menuStatusTitle),
          &HostMenuBarContentObject::menuStatusTitleChanged);
  publish(this, headerStateLabel_, QString::fromStdString(status.headerStateLabel),
          &HostMenuBarContentObject::headerStateLabelChanged);
  publish(this, badgeText_,
          QString::fromStdString(HostMenuBarContent::badgeText(status.headerStateLabel)),
          &HostMenuBarContentObject::badgeTextChanged);
  publish(this, statusColor_, QString::fromStdString(status.statusColor),
          &HostMenuBarContentObject::statusColorChanged);
  publish(this, isRunning_, HostMenuBarContent::isRunning(state.phase),
          &HostMenuBarContentObject::isRunningChanged);
  // No address becomes an empty string, which the view takes as a hidden line.
  publish(this, lanAddress_, address ? QString::fromStdString(*address) : QString(),
          &HostMenuBarContentObject::lanAddressChanged);
  publish(this, primaryButtonTitle_,
          QString::fromStdString(HostMenuBarContent::primaryButtonTitle(state)),
          &HostMenuBarContentObject::primaryButtonTitleChanged);
}

void HostMenuBarContentObject::copyAddress(const QString& address) {
  content_->copyAddress(address.toStdString());
}

void HostMenuBarContentObject::openDashboard() {
  // Calling an empty std::function throws, so an action left unset makes its button do nothing.
  if (actions_.openDashboard) actions_.openDashboard();
}

void HostMenuBarContentObject::primaryAction() {
  // Chosen from the same stored state as the button's title, so the two agree after a refresh.
  if (actions_.perform)
    actions_.perform(HostMenuBarContent::primaryButtonAction(content_->state()));
}

void HostMenuBarContentObject::restart() {
  if (actions_.perform) actions_.perform(HostAction::restart);
}

void HostMenuBarContentObject::hide() {
  if (actions_.hide) actions_.hide();
}

void HostMenuBarContentObject::quit() {
  if (actions_.quit) actions_.quit();
}

}  // namespace norvane
