import QtQuick

// The room behind the farm: the weather picture, night and dusk light over it, and the weather's motion.
Item {
    id: backdrop

    property string imagePrefix: ""
    property var atmosphere: null
    property bool active: false
    property bool reduceMotion: false

    readonly property var fallback: ({ weather: "cloudy", phase: "day", daylight: 1, motion: "off" })
    readonly property var scene: atmosphere ? atmosphere : fallback
    readonly property string weather: scene.weather !== undefined ? scene.weather : "cloudy"
    readonly property string phase: scene.phase !== undefined ? scene.phase : "day"
    readonly property real daylight: scene.daylight !== undefined ? scene.daylight : 1
    readonly property string motion: scene.motion !== undefined ? scene.motion : "off"

    readonly property bool falling: weather === "rain" || weather === "storm" || weather === "snow"
    readonly property bool starry: daylight < 0.2
    readonly property bool lightMotion: motion !== "standard"
    readonly property bool animating: active && visible && !reduceMotion && motion !== "off" && (falling || starry)
    readonly property real cornerRadius: imagePrefix === "" ? 16 : 0

    // Seconds of the day while animating; a still picture is always drawn at the same instant.
    property real time: 11

    function frame() {
        time = animating ? (Date.now() / 1000) % 86400 : 11
    }

    onAnimatingChanged: frame()
    onAtmosphereChanged: frame()

    Rectangle {
        anchors.fill: parent
        visible: backdrop.imagePrefix === ""
        color: "#77885b"
        radius: 16
    }

    Image {
        anchors.fill: parent
        visible: backdrop.imagePrefix !== ""
        source: backdrop.imagePrefix !== "" ? backdrop.imagePrefix + backdrop.weather : ""
        fillMode: Image.PreserveAspectFit
        sourceSize.width: 660
        sourceSize.height: 880
        cache: false
        asynchronous: true
    }

    Image {
        anchors.fill: parent
        opacity: 1 - backdrop.daylight
        visible: backdrop.imagePrefix !== "" && opacity > 0
        source: backdrop.imagePrefix !== "" && opacity > 0 ? backdrop.imagePrefix + "night" : ""
        fillMode: Image.PreserveAspectFit
        sourceSize.width: 660
        sourceSize.height: 880
        cache: false
        asynchronous: true
    }

    Rectangle {
        anchors.fill: parent
        radius: backdrop.cornerRadius
        color: "#0a132e"
        opacity: (1 - backdrop.daylight)
                 * ((backdrop.weather === "sunny" || backdrop.weather === "cloudy") ? 0.12 : 0.28)
        visible: opacity > 0
    }

    Rectangle {
        anchors.fill: parent
        radius: backdrop.cornerRadius
        color: "#ff914d"
        opacity: 0.12
        visible: backdrop.phase === "dusk"
    }

    // The weather's motion. Every drop falls at the same speed and wraps at the bottom, so rain is
    // one pattern drawn once and two copies of it moved down together: each tick only moves two
    // items instead of drawing the scene again. Stars and snowflakes move or fade one by one, as
    // small items whose properties follow the time.
    Item {
        id: motionLayer
        anchors.fill: parent
        clip: true
        visible: backdrop.falling || backdrop.starry

        readonly property real w: width
        readonly property real h: height
        readonly property real t: backdrop.time
        readonly property string weather: backdrop.weather
        readonly property bool raining: backdrop.falling && weather !== "snow"
        readonly property int count: backdrop.lightMotion ? 35 : (weather === "storm" ? 125 : 85)
        readonly property real speed: weather === "snow" ? 0.07 : (weather === "storm" ? 0.85 : 0.6)

        function frac(v) { return v - Math.floor(v) }

        Repeater {
            model: backdrop.starry && motionLayer.visible ? (backdrop.lightMotion ? 8 : 15) : 0
            Rectangle {
                readonly property int s: index + 1
                readonly property real r: 1 + (index % 3) * 0.5
                x: (0.06 + ((s * 0.613) % 0.88)) * motionLayer.w - r
                y: (0.03 + ((s * s * 0.117) % 0.28)) * motionLayer.h - r
                width: 2 * r
                height: 2 * r
                radius: r
                antialiasing: true
                color: "white"
                opacity: 0.25 + 0.55 * Math.abs(Math.sin(0.9 * motionLayer.t + 1.7 * s))
            }
        }

        // Rain: one thin streak item per drop, from where the drop is, down and a little to the
        // left, cut off at the scene's bottom edge. Moving a few dozen small items redraws only
        // where they were and are, not the whole scene.
        readonly property real streakWidth: 0.7
        readonly property real streakDx: -0.012 * w
        readonly property real streakDy: 0.022 * h
        readonly property real streakLength: Math.sqrt(streakDx * streakDx + streakDy * streakDy)
        readonly property real streakAngle: Math.atan2(-streakDx, streakDy) * 180 / Math.PI

        Repeater {
            model: motionLayer.raining && motionLayer.visible ? motionLayer.count : 0
            Rectangle {
                readonly property real start: motionLayer.frac(index * index * 0.371 + index * 0.217)
                x: motionLayer.frac(index * 0.6180339887) * motionLayer.w - motionLayer.streakWidth / 2
                y: motionLayer.frac(start + motionLayer.t * motionLayer.speed) * motionLayer.h
                width: motionLayer.streakWidth
                height: motionLayer.streakLength
                transformOrigin: Item.Top
                rotation: motionLayer.streakAngle
                antialiasing: true
                color: Qt.rgba(1, 1, 1, 0.48)
            }
        }

        Repeater {
            model: backdrop.weather === "snow" && motionLayer.visible ? motionLayer.count : 0
            Rectangle {
                readonly property real r: 1 + (index % 3) * 0.5
                x: motionLayer.frac(index * 0.6180339887) * motionLayer.w + Math.sin(motionLayer.t + index) * 4 - r
                y: motionLayer.frac(index * index * 0.371 + index * 0.217 + motionLayer.t * motionLayer.speed)
                   * motionLayer.h - r
                width: 2 * r
                height: 2 * r
                radius: r
                antialiasing: true
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }
    }

    Timer {
        interval: backdrop.lightMotion ? 67 : 42
        repeat: true
        running: backdrop.animating
        onTriggered: backdrop.frame()
    }
}
