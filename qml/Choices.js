.pragma library

// The position of value among a list of { value, text } choices; the first choice when it is not there.
function indexOf(choices, value) {
    for (let i = 0; i < choices.length; ++i) {
        if (choices[i].value === value)
            return i
    }
    return 0
}
