.pragma library

// The item named `name` (objectName) under `node`: through children and
// data, and through the content item, header, footer and background of
// popups and controls, which are not among their children.
function findByObjectName(node, name) {
    const seen = new Set()
    const visit = item => {
        if (!item || typeof item !== "object" || seen.has(item))
            return null
        seen.add(item)
        if (item.objectName === name)
            return item
        for (const key of ["contentItem", "header", "footer", "background"]) {
            let value = null
            try { value = item[key] } catch (e) { value = null }
            if (value && typeof value === "object" && value.objectName !== undefined) {
                const found = visit(value)
                if (found)
                    return found
            }
        }
        for (const key of ["children", "contentChildren", "data"]) {
            let list = null
            try { list = item[key] } catch (e) { list = null }
            if (!list || list.length === undefined)
                continue
            for (let i = 0; i < list.length; ++i) {
                const found = visit(list[i])
                if (found)
                    return found
            }
        }
        return null
    }
    return visit(node)
}
