/* Reference renderer for the replay fixtures: feeds raw host output through libvterm
 * (an independent terminal engine) and prints the final screen in the same text form as
 * vt-replay: one line per row, trailing blanks trimmed, a wide character once, combining
 * marks after their base character. With --cursor, a first line "cursor X,Y". With --bg, only
 * the background colours instead: a line "@ROW:FIRST-LAST bg=COLOUR" per run of cells with the
 * same background other than the default (COLOUR a palette index or #rrggbb; a two-cell
 * character's right half counts with its left half).
 * Usage: vterm_screen [--cols N] [--rows N] [--cursor] [--bg] [FILE] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vterm.h>

static void put_utf8(unsigned int c, FILE* out) {
  if (c < 0x80) fputc((int)c, out);
  else if (c < 0x800) { fputc(0xC0 | (c >> 6), out); fputc(0x80 | (c & 0x3F), out); }
  else if (c < 0x10000) { fputc(0xE0 | (c >> 12), out); fputc(0x80 | ((c >> 6) & 0x3F), out); fputc(0x80 | (c & 0x3F), out); }
  else { fputc(0xF0 | (c >> 18), out); fputc(0x80 | ((c >> 12) & 0x3F), out); fputc(0x80 | ((c >> 6) & 0x3F), out); fputc(0x80 | (c & 0x3F), out); }
}

/* The background of a cell as text: "" for the default, else a palette index or #rrggbb. */
static void bg_text(const VTermColor* c, char* out, size_t n) {
  if (VTERM_COLOR_IS_DEFAULT_BG(c)) out[0] = 0;
  else if (VTERM_COLOR_IS_INDEXED(c)) snprintf(out, n, "%u", (unsigned)c->indexed.idx);
  else snprintf(out, n, "#%02x%02x%02x", c->rgb.red, c->rgb.green, c->rgb.blue);
}

static void print_backgrounds(VTermScreen* screen, int rows, int cols) {
  char (*bgs)[16] = malloc((size_t)cols * sizeof *bgs);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols;) {
      VTermScreenCell cell;
      VTermPos pos = {r, c};
      vterm_screen_get_cell(screen, pos, &cell);
      bg_text(&cell.bg, bgs[c], sizeof bgs[c]);
      if (cell.width == 2 && c + 1 < cols) strcpy(bgs[c + 1], bgs[c]);
      c += cell.width > 0 ? cell.width : 1;
    }
    for (int c = 0; c < cols;) {
      int end = c + 1;
      while (end < cols && !strcmp(bgs[end], bgs[c])) ++end;
      if (bgs[c][0]) printf("@%d:%d-%d bg=%s\n", r, c, end - 1, bgs[c]);
      c = end;
    }
  }
  free(bgs);
}

int main(int argc, char** argv) {
  int cols = 120, rows = 32, cursor = 0, bg = 0;
  const char* path = NULL;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--cols") && i + 1 < argc) cols = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--rows") && i + 1 < argc) rows = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--cursor")) cursor = 1;
    else if (!strcmp(argv[i], "--bg")) bg = 1;
    else path = argv[i];
  }
  FILE* in = path ? fopen(path, "rb") : stdin;
  if (!in) { perror(path); return 1; }
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) vterm_input_write(vt, buf, n);
  if (cursor) {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    printf("cursor %d,%d\n", pos.col, pos.row);
  }
  if (bg) {
    print_backgrounds(screen, rows, cols);
    vterm_free(vt);
    return 0;
  }
  char* line = malloc((size_t)cols * 32 + 1);
  for (int r = 0; r < rows; ++r) {
    FILE* mem = fmemopen(line, (size_t)cols * 32, "w");
    long keep = 0;
    for (int c = 0; c < cols;) {
      VTermScreenCell cell;
      VTermPos pos = {r, c};
      vterm_screen_get_cell(screen, pos, &cell);
      if (cell.chars[0] == 0) fputc(' ', mem);
      for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k) put_utf8(cell.chars[k], mem);
      fflush(mem);
      if (cell.chars[0] && !(cell.chars[0] == ' ' && !cell.chars[1])) keep = ftell(mem);
      c += cell.width > 0 ? cell.width : 1;
    }
    fclose(mem);
    line[keep] = 0;
    printf("%s\n", line);
  }
  free(line);
  vterm_free(vt);
  return 0;
}
