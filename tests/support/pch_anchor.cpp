// Gives the shared precompiled GoogleTest header a target to belong to.
