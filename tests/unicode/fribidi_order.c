/* fribidi_order ltr|rtl|auto: FriBiDi's visual order of each line of UTF-8 text read from
 * standard input, printed like `tarvik-dev bidi` (code point indices in visual order). The
 * bidirectional tests' second opinion; plain rule L2, no mark reordering or mirroring. */
#include <fribidi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fribidi_order ltr|rtl|auto < LINES\n");
    return 2;
  }
  FriBidiParType base_dir = FRIBIDI_PAR_ON;
  if (strcmp(argv[1], "ltr") == 0)
    base_dir = FRIBIDI_PAR_LTR;
  else if (strcmp(argv[1], "rtl") == 0)
    base_dir = FRIBIDI_PAR_RTL;
  else if (strcmp(argv[1], "auto") != 0)
    return 2;
  static char line[1 << 16];
  while (fgets(line, sizeof line, stdin)) {
    size_t bytes = strcspn(line, "\n");
    line[bytes] = 0;
    FriBidiChar* text = calloc(bytes + 1, sizeof *text);
    FriBidiCharType* types = calloc(bytes + 1, sizeof *types);
    FriBidiBracketType* brackets = calloc(bytes + 1, sizeof *brackets);
    FriBidiLevel* levels = calloc(bytes + 1, sizeof *levels);
    FriBidiStrIndex* map = calloc(bytes + 1, sizeof *map);
    if (!text || !types || !brackets || !levels || !map) return 1;
    FriBidiStrIndex n = fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line, (FriBidiStrIndex)bytes, text);
    fribidi_get_bidi_types(text, n, types);
    fribidi_get_bracket_types(text, n, types, brackets);
    FriBidiParType dir = base_dir;
    if (n > 0 && !fribidi_get_par_embedding_levels_ex(types, brackets, n, &dir, levels)) return 1;
    for (FriBidiStrIndex i = 0; i < n; ++i) map[i] = i;
    if (n > 0 && !fribidi_reorder_line(0, types, n, 0, dir, levels, NULL, map)) return 1;
    for (FriBidiStrIndex i = 0; i < n; ++i) printf(i ? " %d" : "%d", (int)map[i]);
    putchar('\n');
    free(text);
    free(types);
    free(brackets);
    free(levels);
    free(map);
  }
  return 0;
}
