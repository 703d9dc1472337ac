.pragma library

// Brings a ListModel in line with rows (flat objects, each with a unique string "key") one row at
// a time: moving, inserting, setting and removing only what differs, so rows that did not change
// keep their delegates and the view keeps its scroll position.
function sync(model, rows) {
    const keys = []
    for (let j = 0; j < model.count; ++j)
        keys.push(model.get(j).key)
    for (let i = 0; i < rows.length; ++i) {
        const row = rows[i]
        if (keys[i] !== row.key) {
            const found = keys.indexOf(row.key, i + 1)
            if (found < 0) {
                model.insert(i, row)
                keys.splice(i, 0, row.key)
                continue
            }
            model.move(found, i, 1)
            keys.splice(found, 1)
            keys.splice(i, 0, row.key)
        }
        const item = model.get(i)
        for (const name in row) {
            if (item[name] !== row[name]) {
                model.set(i, row)
                break
            }
        }
    }
    if (model.count > rows.length)
        model.remove(rows.length, model.count - rows.length)
}
