#include "changes/changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivasto {
namespace {

// A record of a catalogue with its code, name (DESCRIP for groups) and id.
void Add(CatalogueImage& image, std::u16string_view code, std::u16string_view name,
         std::u16string_view id) {
  const ExchangeTable& table = image.Definition();
  ImageWriter writer(image);
  writer.Append();
  writer.SetText(&table == &kAsignomt ? field::kCod : field::kAbrev, code);
  writer.SetText(&table == &kGrupost ? field::kDescrip : field::kNombre, name);
  writer.SetText(field::kIdSaga, id);
  writer.Post();
}

// A school of one group and two subjects, without teachers yet.
TableSetImage GroupAndSubjects() {
  TableSetImage set;
  Add(set.groups, u"1A", u"1º A ()", u"g1");
  Add(set.subjects, u"M", u"Matemáticas", u"s1");
  Add(set.subjects, u"L", u"Lengua", u"s2");
  return set;
}

// The same with two teachers.
TableSetImage School() {
  TableSetImage set = GroupAndSubjects();
  Add(set.teachers, u"JG", u"Juan García", u"t1");
  Add(set.teachers, u"AR", u"Ana Ruiz", u"t2");
  set.assignments = {{0, 0, 0, 4}, {0, 1, 1, 3}};
  return set;
}

TEST(CompareTableSets, TheSameSetChangesNothing) {
  const SetChanges changes = CompareTableSets(School(), School());
  EXPECT_TRUE(changes.None());
  EXPECT_TRUE(changes.lines.empty());
  EXPECT_TRUE(changes.meanings.empty());
}

TEST(CompareTableSets, EachChangeOnItsLineWithItsKind) {
  const TableSetImage before = School();
  TableSetImage after = GroupAndSubjects();
  // A namesake inserted first takes "JG"; Juan García becomes "JG1"; Ana
  // Ruiz is renamed and a new teacher comes.
  Add(after.teachers, u"JG", u"Julia Gil", u"t9");
  Add(after.teachers, u"JG1", u"Juan García", u"t1");
  Add(after.teachers, u"AR", u"Ana Ruiz Sol", u"t2");
  // Lengua goes to Julia Gil; Matemáticas gets five hours.
  after.assignments = {{0, 0, 1, 5}, {0, 1, 0, 3}};

  const SetChanges changes = CompareTableSets(before, after);
  const std::vector<std::string> want = {
      R"x(significa ahora: PROFT "JG": antes "Juan García" (id "t1"), ahora "Julia Gil" (id "t9"))x",
      R"x(nuevo: PROFT "JG" "Julia Gil" (id "t9"))x",
      R"x(cambia: PROFT "JG1" "Juan García" (id "t1"): ABREV "JG" → "JG1")x",
      R"x(cambia: PROFT "AR" "Ana Ruiz Sol" (id "t2"): NOMBRE "Ana Ruiz" → "Ana Ruiz Sol")x",
      R"x(nuevo: ASIGT grupo "1A" ("1º A ()"), asignatura "L" ("Lengua"), profesor "JG" ("Julia Gil"), 3 h)x",
      R"x(desaparecido: ASIGT grupo "1A" ("1º A ()"), asignatura "L" ("Lengua"), profesor "AR" ("Ana Ruiz"), 3 h)x",
      R"x(cambia: ASIGT grupo "1A" ("1º A ()"), asignatura "M" ("Matemáticas"), profesor "JG1" ("Juan García"): horas 4 h → 5 h)x",
  };
  EXPECT_EQ(changes.lines, want);
  EXPECT_EQ(changes.count, want.size());
  ASSERT_EQ(changes.meanings.size(), 1u);
  EXPECT_EQ(changes.meanings[0].table, "PROFT");
  EXPECT_EQ(changes.meanings[0].code, u"JG");

  // The other way round: a record gone, and the code back to its first meaning.
  const SetChanges back = CompareTableSets(after, before);
  EXPECT_EQ(back.lines[1], R"x(desaparecido: PROFT "JG" "Julia Gil" (id "t9"))x");
  EXPECT_EQ(back.count, want.size());
}

TEST(CompareTableSets, ManyChangesOfOneKindAreCounted) {
  TableSetImage before;
  TableSetImage after;
  for (int i = 0; i < 105; ++i) {
    const std::u16string n = FromUtf8(std::to_string(i));
    Add(after.teachers, u"T" + n, u"Profe " + n, u"t" + n);
  }
  const SetChanges changes = CompareTableSets(before, after);
  EXPECT_EQ(changes.count, 105u);
  ASSERT_EQ(changes.lines.size(), kChangesListedPerKind + 1);
  EXPECT_EQ(changes.lines.back(), "... y 5 más: PROFT, registros nuevos");
}

TEST(CompareTableSets, IdsGivenTwicePairInOrder) {
  TableSetImage before;
  Add(before.teachers, u"A", u"Uno", u"t1");
  Add(before.teachers, u"B", u"Dos", u"t1");
  TableSetImage after;
  Add(after.teachers, u"A", u"Uno", u"t1");
  const SetChanges changes = CompareTableSets(before, after);
  EXPECT_EQ(changes.lines,
            std::vector<std::string>{R"x(desaparecido: PROFT "B" "Dos" (id "t1"))x"});
}

TEST(TimetableComparison, LessonsAddedRemovedAndMoved) {
  TimetableComparison comparison;
  // Group, subject, teacher; day, interval, room.
  comparison.AddBefore({u"g1", u"s1", u"t1", u"1", u"i1", u"r1"});
  comparison.AddBefore({u"g1", u"s1", u"t1", u"1", u"i2", u"r1"});
  comparison.AddBefore({u"g1", u"s2", u"t2", u"2", u"i1", u"r1"});
  comparison.AddBefore({u"g1", u"s1", u"t1", u"1", u"i1", u"r1"});  // twice, once after
  comparison.AddAfter({u"g1", u"s1", u"t1", u"1", u"i1", u"r1"});
  comparison.AddAfter({u"g1", u"s1", u"t1", u"3", u"i4", u"r1"});
  comparison.AddAfter({u"g2", u"s2", u"", u"2", u"i1", u""});
  const SetChanges changes =
      comparison.Finish([](TimetableComparison::Part part, std::u16string_view id) {
        return part == TimetableComparison::kGroup && id == u"g1" ? u"1º A" : u"";
      });
  // Of the lessons of 1º A, s1, t1 left before, the first pairs with the
  // one after.
  const std::vector<std::string> want = {
      R"x(nueva: grupo id "g2", asignatura id "s2", sin profesor: día 2, intervalo i1, sin aula)x",
      R"x(desaparecida: grupo "1º A", asignatura id "s1", profesor id "t1": día 1, intervalo i2, aula id "r1")x",
      R"x(desaparecida: grupo "1º A", asignatura id "s2", profesor id "t2": día 2, intervalo i1, aula id "r1")x",
      R"x(movida: grupo "1º A", asignatura id "s1", profesor id "t1": día 1, intervalo i1, aula id "r1" → día 3, intervalo i4, aula id "r1")x",
  };
  EXPECT_EQ(changes.lines, want);
}

}  // namespace
}  // namespace brivasto
