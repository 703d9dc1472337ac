// Replaced by the first store.
