# The world state, actions, reducers and the workspace document.
