// Replaced by the first desktop class.
