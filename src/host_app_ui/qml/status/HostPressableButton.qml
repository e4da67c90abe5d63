import QtQuick
import QtQuick.Controls.Basic
import "../design"

// A button whose content shrinks to 86 % and dims to 0.7 while pressed, springing back when
// released. The children are the content; the button is as large as they are.
AbstractButton {
    id: root

    default property alias label: holder.data

    padding: 0
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    background: FocusRing {
        control: root
        controlRadius: 6
    }

    contentItem: Item {
        id: holder
        scale: root.down ? 0.86 : 1
        opacity: root.down ? 0.7 : 1
        Behavior on scale {
            SpringAnimation { spring: 6; damping: 0.6; epsilon: 0.005 }
        }
        Behavior on opacity {
            SpringAnimation { spring: 6; damping: 0.6; epsilon: 0.005 }
        }
    }
}
