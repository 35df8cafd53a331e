# The store, its middleware, slices, bindings, default scene sets and preview data.
