import sys

from suite.commands import main

sys.exit(main())
