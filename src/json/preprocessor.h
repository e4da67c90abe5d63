/*
 * Lets other macros apply a macro M to each item of an argument list, either one after another or
 * separated by commas. The items are counted first, the count is pasted onto a name prefix to pick
 * the macro for exactly that length, and that macro emits its first item and hands the rest to the
 * one numbered below it. Items therefore come out in source order. The preprocessor will not
 * expand a macro again inside its own expansion, which is why there is a numbered chain in place
 * of one recursive macro.
 */
#pragma once

// Preprocessor helpers for the record and enumeration macros (up to 40 arguments).

#define NORVANE_PP_NARG(...)                                                                      \
  NORVANE_PP_NARG_(__VA_ARGS__ __VA_OPT__(, ) 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, \
                   27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8,  \
                   7, 6, 5, 4, 3, 2, 1, 0)
// By this call the arguments are already expanded, so a macro that stands for "a, b" is counted as
// two items, not one.
#define NORVANE_PP_NARG_(...) NORVANE_PP_ARG_N(__VA_ARGS__)
// Picks whatever lands in the forty-first place. The caller's items push the descending numbers to
// the right: with a, b and c, the first forty places hold those three and then 40 down to 4, so N
// is 3. With an empty list, __VA_OPT__ leaves out the comma, 40 down to 1 fill the places and N is
// 0. With more than forty items, N would be one of the items instead of a count.
#define NORVANE_PP_ARG_N(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                         _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30,  \
                         _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, N, ...)              \
  N
// Operands of ## are not expanded, so the pasting needs this second step. By the time
// NORVANE_PP_CAT_ runs, the count is a plain number, and NORVANE_PP_FE_ with 2 gives
// NORVANE_PP_FE_2. Pasting directly would join the prefix to the name NORVANE_PP_NARG.
#define NORVANE_PP_CAT(a, b) NORVANE_PP_CAT_(a, b)
#define NORVANE_PP_CAT_(a, b) a##b
// NORVANE_PP_FOR_EACH(M, ctx, a, b, c) expands to M(ctx, a) M(ctx, b) M(ctx, c)
#define NORVANE_PP_FOR_EACH(M, ctx, ...) \
  NORVANE_PP_CAT(NORVANE_PP_FE_, NORVANE_PP_NARG(__VA_ARGS__))(M, ctx __VA_OPT__(, ) __VA_ARGS__)
// An empty list ends up here and produces nothing. This one takes no item, which is why the
// callers use __VA_OPT__ to drop the comma after ctx.
#define NORVANE_PP_FE_0(M, ctx)
// End of the chain. It accepts exactly one item, so a list that does not match its count fails to
// compile instead of losing items silently.
#define NORVANE_PP_FE_1(M, ctx, x) M(ctx, x)
// Every step from here on has the same form: x is the first item, and the remaining ones go to the
// macro one lower. ctx is passed along untouched, so M sees the same value for each item. Items
// are split at commas outside parentheses, and angle brackets do not protect them: std::map<int,
// int> counts as two items.
#define NORVANE_PP_FE_2(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_1(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_3(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_2(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_4(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_3(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_5(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_4(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_6(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_5(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_7(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_6(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_8(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_7(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_9(M, ctx, x, ...) M(ctx, x) NORVANE_PP_FE_8(M, ctx __VA_OPT__(, ) __VA_ARGS__)
// M must not use NORVANE_PP_FOR_EACH in its own body for an inner list. That name is still being
// expanded when M runs, so the inner use would be left as it stands.
#define NORVANE_PP_FE_10(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_9(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_11(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_10(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_12(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_11(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_13(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_12(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_14(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_13(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_15(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_14(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_16(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_15(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_17(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_16(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_18(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_17(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_19(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_18(M, ctx __VA_OPT__(, ) __VA_ARGS__)
// The numbering must have no gaps. If this step called the 18 version, that one would get nineteen
// items and the surplus would reach NORVANE_PP_FE_1 as an extra argument, breaking lists of twenty
// or more while shorter ones still worked.
#define NORVANE_PP_FE_20(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_19(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_21(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_20(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_22(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_21(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_23(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_22(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_24(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_23(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_25(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_24(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_26(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_25(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_27(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_26(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_28(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_27(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_29(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_28(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_30(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_29(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_31(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_30(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_32(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_31(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_33(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_32(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_34(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_33(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_35(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_34(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_36(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_35(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_37(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_36(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_38(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_37(M, ctx __VA_OPT__(, ) __VA_ARGS__)
#define NORVANE_PP_FE_39(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_38(M, ctx __VA_OPT__(, ) __VA_ARGS__)
// Longest list handled. Raising the limit means extending four things together: this chain, the
// comma chain below, the descending numbers in NORVANE_PP_NARG and the places in NORVANE_PP_ARG_N.
#define NORVANE_PP_FE_40(M, ctx, x, ...) \
  M(ctx, x) NORVANE_PP_FE_39(M, ctx __VA_OPT__(, ) __VA_ARGS__)
// NORVANE_PP_FOR_EACH_COMMA(M, ctx, a, b) expands to M(ctx, a), M(ctx, b)
#define NORVANE_PP_FOR_EACH_COMMA(M, ctx, ...) \
  NORVANE_PP_CAT(NORVANE_PP_FEC_, NORVANE_PP_NARG(__VA_ARGS__))(M, ctx __VA_OPT__(, ) __VA_ARGS__)
// An empty list gives no text and no comma.
#define NORVANE_PP_FEC_0(M, ctx)
// The last item gets no comma after it, so the result can stand where a trailing comma is not
// allowed, such as in a function's parameter or argument list.
#define NORVANE_PP_FEC_1(M, ctx, x) M(ctx, x)
// The separating comma comes from the step itself, so M must not add one. From two items up there
// is something left to pass on, so the comma before __VA_ARGS__ can be written plainly, without
// __VA_OPT__.
#define NORVANE_PP_FEC_2(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_1(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_3(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_2(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_4(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_3(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_5(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_4(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_6(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_5(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_7(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_6(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_8(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_7(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_9(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_8(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_10(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_9(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_11(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_10(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_12(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_11(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_13(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_12(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_14(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_13(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_15(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_14(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_16(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_15(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_17(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_16(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_18(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_17(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_19(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_18(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_20(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_19(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_21(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_20(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_22(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_21(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_23(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_22(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_24(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_23(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_25(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_24(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_26(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_25(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_27(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_26(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_28(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_27(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_29(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_28(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_30(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_29(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_31(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_30(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_32(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_31(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_33(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_32(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_34(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_33(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_35(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_34(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_36(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_35(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_37(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_36(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_38(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_37(M, ctx, __VA_ARGS__)
#define NORVANE_PP_FEC_39(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_38(M, ctx, __VA_ARGS__)
// Must reach the same length as the chain without commas, since both are chosen by the same count.
#define NORVANE_PP_FEC_40(M, ctx, x, ...) M(ctx, x), NORVANE_PP_FEC_39(M, ctx, __VA_ARGS__)
