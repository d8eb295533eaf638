/*
 * Builds the guidance section for one student out of the page's arguments, moving the evidence
 * opener and the follow-up repositories into the section's own arguments; without a client it
 * gives no widget.
 */
#include "desktop/students/StudentsGuidanceFactory.h"

#include "desktop/students/StudentsPage.h"
#include "shared/guidance/MethodologyGuidanceSection.h"

namespace norvash {

std::function<QWidget *(StudentSectionArgs)> studentsGuidanceSectionFactory()
{
    return [](StudentSectionArgs args) -> QWidget * {
        if (!args.client)
            return nullptr;
        MethodologyGuidanceSectionArgs section;
        section.api = args.client;
        // A borrowed pointer: keepAlive below carries its owner, so the two must reach the section
        // together.
        section.m2 = args.m2;
        section.studentId = args.studentId;
        section.studentName = args.studentName;
        section.onOpenEvidence = std::move(args.openEvidence);
        section.showTitle = true;
        section.showEmpty = false;
        section.keepAlive = std::move(args.followUp);
        auto *widget = new MethodologyGuidanceSection(std::move(section));
        widget->setObjectName(QStringLiteral("methodology-guidance-") + args.studentId);
        return widget;
    };
}

} // namespace norvash
