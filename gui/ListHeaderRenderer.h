#pragma once

// The toolkit's own renderer, but for the height of a list's header row, which it measures
// with the theme's header buttons in the weight the lists draw their headings in.
//
// The list controls draw their headings themselves, in the window's normal font; the
// toolkit's measure asks the theme, which sets header buttons in bold, and so loads a bold
// face (half a megabyte) that nothing ever draws with. The measure is the toolkit's own:
// the same buttons with the theme's padding, borders and minimum height, the label in the
// normal weight.
void UseListHeaderRenderer();
