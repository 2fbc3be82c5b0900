#!/bin/sh
# Prints the token of a running program, given the URL line it printed: opens the page once, as
# the app window does (which spends the URL's one-time code), and takes the token from its head.
set -eu
curl -s "$1" | sed -n 's/.*<meta name="x-token" content="\([0-9a-f]\{32\}\)">.*/\1/p'
