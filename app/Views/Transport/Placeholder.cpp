// Keeps the part buildable until its code lands; its owner deletes it.
