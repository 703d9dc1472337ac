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
        if (motionLayer.visible)
            motionLayer.requestPaint()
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

    Canvas {
        id: motionLayer
        anchors.fill: parent
        visible: backdrop.falling || backdrop.starry
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onVisibleChanged: if (visible) requestPaint()

        function frac(v) { return v - Math.floor(v) }

        onPaint: {
            const ctx = getContext("2d")
            const w = width
            const h = height
            const t = backdrop.time
            ctx.clearRect(0, 0, w, h)
            if (w <= 0 || h <= 0)
                return
            if (backdrop.starry) {
                const stars = backdrop.lightMotion ? 8 : 15
                for (let i = 0; i < stars; ++i) {
                    const s = i + 1
                    const sx = (0.06 + ((s * 0.613) % 0.88)) * w
                    const sy = (0.03 + ((s * s * 0.117) % 0.28)) * h
                    const alpha = 0.25 + 0.55 * Math.abs(Math.sin(0.9 * t + 1.7 * s))
                    ctx.fillStyle = Qt.rgba(1, 1, 1, alpha)
                    ctx.beginPath()
                    ctx.arc(sx, sy, 1 + (i % 3) * 0.5, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }
            if (!backdrop.falling)
                return
            const weather = backdrop.weather
            const count = backdrop.lightMotion ? 35 : (weather === "storm" ? 125 : 85)
            const speed = weather === "snow" ? 0.07 : (weather === "storm" ? 0.85 : 0.6)
            ctx.fillStyle = "rgba(255,255,255,.8)"
            ctx.strokeStyle = "rgba(255,255,255,.48)"
            ctx.lineWidth = 0.7
            if (weather === "snow") {
                ctx.beginPath()
                for (let i = 0; i < count; ++i) {
                    const x = frac(i * 0.6180339887) * w + Math.sin(t + i) * 4
                    const y = frac(i * i * 0.371 + i * 0.217 + t * speed) * h
                    const r = 1 + (i % 3) * 0.5
                    ctx.moveTo(x + r, y)
                    ctx.arc(x, y, r, 0, 2 * Math.PI)
                }
                ctx.fill()
            } else {
                ctx.beginPath()
                for (let i = 0; i < count; ++i) {
                    const x = frac(i * 0.6180339887) * w
                    const y = frac(i * i * 0.371 + i * 0.217 + t * speed) * h
                    ctx.moveTo(x, y)
                    ctx.lineTo(x - 0.012 * w, y + 0.022 * h)
                }
                ctx.stroke()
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
