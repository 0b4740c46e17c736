// An image's symbol by its name, which the image headers in scope must
// declare (the bench interface): a rename breaks the build, not a run. The
// declaration is only looked at, never used. The timed scenarios name the
// image's symbols through it, and the GDB checks (tools/gdb) compile every
// symbol their command files and sessions name through it too.
#ifndef TOOLS_TIMED_IMAGE_SYMBOL_H
#define TOOLS_TIMED_IMAGE_SYMBOL_H

#define IMAGE_SYMBOL(name) (static_cast<void>(sizeof(&(name))), #name)

#endif
