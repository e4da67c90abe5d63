import QtQuick
import Norvane.Design 1.0

// The window background behind the dashboard: the translucent material of the theme, or the
// opaque window colour when the user reduces transparency. Fills whatever it is anchored to.
Rectangle {
    property bool reduceTransparency: AppColor.reduceTransparency
    color: reduceTransparency ? AppColor.windowBackground : AppColor.material
}
